// SPDX-License-Identifier: GPL-3.0-or-later
// Draws raw RGBA rows with the WebAssembly drawing core under node:
//   node draw_with_core.mjs SITE_DIR CORE IN.rgba WIDTH HEIGHT MODE OUT.rgba
// where CORE names the build (tracel-core, or tracel-core-threads with its
// pool of threads), and exits 0, or prints the core's result and exits 1.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [site, name, input, width, height, mode, output] = process.argv.slice(2);
// The emitted module is the page's; its node branch expects CommonJS names.
globalThis.__dirname = site;
globalThis.require = createRequire(import.meta.url);
const { default: TracelCore } = await import(pathToFileURL(join(site, `${name}.mjs`)).href);
const core = await TracelCore({ wasmBinary: readFileSync(join(site, `${name}.wasm`)) });
const w = Number(width), h = Number(height);
const pixels = readFileSync(input);
if (pixels.length !== w * h * 4) throw new Error(`${input}: ${pixels.length} bytes for ${w}x${h}`);
const at = core._malloc(pixels.length);
core.HEAPU8.set(pixels, at);
const result = core._DrawRgba(at, w, h, w * 4, Number(mode), at);
if (result !== 0) {
  console.log(`DrawRgba: ${result}`);
  process.exit(1);
}
writeFileSync(output, core.HEAPU8.subarray(at, at + pixels.length));
process.exit(0);  // the threads' pool would keep node running
