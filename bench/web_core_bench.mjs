// SPDX-License-Identifier: GPL-3.0-or-later
// The WebAssembly drawing core alone on a 24-megapixel picture under node:
//   node bench/web_core_bench.mjs SITE [REPETITIONS [BENCH_FILTERS]]
// prints the median milliseconds of the drawing (DrawRgbaBegin to
// DrawRgbaTake) per mode, for the one-thread build and the build with a
// pool of threads (as many as a browser on this machine would start, up to
// 8 in all); given the path of bench_filters, also its sequence_gray and
// sequence_mono medians on one thread and on every core, and the
// WebAssembly drawing's ratio to each.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [site, repetitions = "5", benchFilters] = process.argv.slice(2);
globalThis.__dirname = site;  // the emitted module's node branch expects CommonJS names
globalThis.require = createRequire(import.meta.url);
// node 20 has no navigator: the pool's size is read from this one
globalThis.navigator ??= { hardwareConcurrency: availableParallelism() };
const load = async (name) => {
  const { default: build } = await import(pathToFileURL(join(site, `${name}.mjs`)).href);
  return build({ wasmBinary: readFileSync(join(site, `${name}.wasm`)) });
};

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
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
// As the page hands the rows in and takes the drawing out: strips of 4 MiB
// (web/page/worker.js), here all in the core's memory at once.
const stripRows = Math.floor((4 << 20) / (width * 4));
function drawInStrips(core, input, output, mode) {
  const ok = (result) => { if (result !== 0) throw new Error(`the core gave ${result}`); };
  ok(core._DrawRgbaBegin(width, height, mode));
  for (let top = 0; top < height; top += stripRows)
    ok(core._DrawRgbaRows(input + top * width * 4, Math.min(stripRows, height - top), width * 4, 0));
  ok(core._DrawRgbaFinish());
  for (let top = 0; top < height; top += stripRows)
    ok(core._DrawRgbaTake(0, top, width, Math.min(stripRows, height - top), output + top * width * 4));
  core._DrawRgbaEnd();
}
const wasm = {};
for (const [build, label] of [["tracel-core", "wasm"], ["tracel-core-threads", "wasm_threads"]]) {
  const core = await load(build);
  const input = core._malloc(bytes), output = core._malloc(bytes);
  core.HEAPU8.set(picture, input);
  for (const [name, mode] of [["gray", 1], ["mono", 0]]) {
    const times = [];
    for (let r = 0; r < Number(repetitions); ++r) {
      const start = performance.now();
      drawInStrips(core, input, output, mode);
      times.push(performance.now() - start);
    }
    wasm[`${label}_${name}`] = median(times);
    console.log(`${label}_${name} 6000x4000: ${median(times).toFixed(1)} ms (median of ${times.length})`);
  }
}

// The native sequence's medians, from bench_filters' own JSON report.
function nativeMedians(threads) {
  const folder = mkdtempSync(join(tmpdir(), "web-core-bench-"));
  try {
    const report = join(folder, "report.json");
    execFileSync(benchFilters, [`--threads=${threads}`, "--benchmark_filter=^sequence_",
                                `--benchmark_repetitions=${repetitions}`, `--benchmark_out=${report}`,
                                "--benchmark_out_format=json"], { stdio: "ignore" });
    const medians = {};
    for (const b of JSON.parse(readFileSync(report, "utf8")).benchmarks)
      if (b.aggregate_name === "median") medians[b.name.split("/")[0].replace("sequence_", "")] = b.real_time;
    return medians;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

if (benchFilters) {
  for (const threads of [1, availableParallelism()]) {
    const native = nativeMedians(threads);
    for (const name of ["gray", "mono"])
      console.log(`native_${name} on ${threads} thread(s): ${native[name].toFixed(1)} ms; ` +
                  `wasm ${(wasm[`wasm_${name}`] / native[name]).toFixed(2)}x, ` +
                  `wasm_threads ${(wasm[`wasm_threads_${name}`] / native[name]).toFixed(2)}x`);
  }
}
process.exit(0);  // the threads' pool would keep node running
