// SPDX-License-Identifier: GPL-3.0-or-later
// The WebAssembly drawing core alone on a 24-megapixel picture under node:
//   node bench/web_core_bench.mjs SITE [REPETITIONS]
// prints the median milliseconds of DrawRgba per mode, for comparison with
// bench_filters' sequence_gray and sequence_mono on one thread.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [site, repetitions = "5"] = process.argv.slice(2);
globalThis.__dirname = site;  // the emitted module's node branch expects CommonJS names
globalThis.require = createRequire(import.meta.url);
const { default: TracelCore } = await import(pathToFileURL(join(site, "tracel-core.mjs")).href);
const core = await TracelCore({ wasmBinary: readFileSync(join(site, "tracel-core.wasm")) });

const width = 6000, height = 4000, bytes = width * height * 4;
// A photo-like picture: smooth gradients under a fixed pseudo-random grain.
const picture = new Uint8Array(bytes);
let seed = 12345;
for (let y = 0, i = 0; y < height; ++y)
  for (let x = 0; x < width; ++x, i += 4) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const grain = (seed >>> 24) & 31;
    picture[i] = (x * 255 / width + grain) & 255;
    picture[i + 1] = (y * 255 / height + grain) & 255;
    picture[i + 2] = ((x ^ y) & 255);
    picture[i + 3] = 255;
  }
const input = core._malloc(bytes), output = core._malloc(bytes);
core.HEAPU8.set(picture, input);
for (const [name, mode] of [["gray", 1], ["mono", 0]]) {
  const times = [];
  for (let r = 0; r < Number(repetitions); ++r) {
    const start = performance.now();
    if (core._DrawRgba(input, width, height, width * 4, mode, output) !== 0) throw new Error("DrawRgba failed");
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`wasm_${name} 6000x4000: ${times[times.length >> 1].toFixed(1)} ms (median of ${times.length})`);
}
