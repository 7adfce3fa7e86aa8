// SPDX-License-Identifier: GPL-3.0-or-later
// Draws raw RGBA rows with the WebAssembly drawing core under node, as the
// page does: the rows handed in and the drawing taken out a strip at a time.
//   node draw_with_core.mjs SITE_DIR CORE IN.rgba WIDTH HEIGHT MODE OUT.rgba [ROWS_IN [ROWS_OUT [ORDER]]]
// where CORE names the build (tracel-core, or tracel-core-threads with its
// pool of threads), ROWS_IN and ROWS_OUT are the strips' heights (the whole
// picture unless given) and ORDER the bytes' order the rows are handed in
// (rgba, as IN.rgba has them, or bgra), and exits 0, or prints the core's
// result and exits 1.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [site, name, input, width, height, mode, output, rowsIn, rowsOut, order = "rgba"] = process.argv.slice(2);
// The emitted module is the page's; its node branch expects CommonJS names.
globalThis.__dirname = site;
globalThis.require = createRequire(import.meta.url);
const { default: TracelCore } = await import(pathToFileURL(join(site, `${name}.mjs`)).href);
const core = await TracelCore({ wasmBinary: readFileSync(join(site, `${name}.wasm`)) });
const w = Number(width), h = Number(height);
const stripIn = Number(rowsIn ?? h), stripOut = Number(rowsOut ?? h);
const pixels = readFileSync(input);
if (pixels.length !== w * h * 4) throw new Error(`${input}: ${pixels.length} bytes for ${w}x${h}`);
const handed = Buffer.from(pixels);
if (order === "bgra") for (let i = 0; i < handed.length; i += 4) [handed[i], handed[i + 2]] = [handed[i + 2], handed[i]];
const check = (call, result) => {
  if (result === 0) return;
  console.log(`${call}: ${result}`);
  process.exit(1);
};
const at = core._malloc(Math.max(stripIn, stripOut) * w * 4);
check("DrawRgbaBegin", core._DrawRgbaBegin(w, h, Number(mode)));
for (let top = 0; top < h; top += stripIn) {
  const rows = Math.min(stripIn, h - top);
  core.HEAPU8.set(handed.subarray(top * w * 4, (top + rows) * w * 4), at);
  check("DrawRgbaRows", core._DrawRgbaRows(at, rows, w * 4, order === "bgra" ? 1 : 0));
}
check("DrawRgbaFinish", core._DrawRgbaFinish());
// taken as the page's view takes it: the left part and the right part
// apart (each part of the rows at its own columns), and the right part twice
const drawing = Buffer.alloc(pixels.length);
const half = w >> 1;
for (let top = 0; top < h; top += stripOut) {
  const rows = Math.min(stripOut, h - top);
  for (const [left, columns] of [[half, w - half], [0, half], [half, w - half]]) {
    if (columns === 0) continue;
    check("DrawRgbaTake", core._DrawRgbaTake(left, top, columns, rows, at));
    for (let y = 0; y < rows; ++y)
      drawing.set(core.HEAPU8.subarray(at + y * columns * 4, at + (y + 1) * columns * 4),
                  ((top + y) * w + left) * 4);
  }
}
core._DrawRgbaEnd();
writeFileSync(output, drawing);
process.exit(0);  // the threads' pool would keep node running
