// SPDX-License-Identifier: GPL-3.0-or-later
// Draws off the page's thread: RGBA pixels in, the drawing's RGBA out, by the
// drawing core compiled to WebAssembly. One request at a time, answered in
// the order asked. A cross-origin isolated page may share memory between
// threads, and takes the core's build with a pool of them; any other takes
// the one-thread build.
const threads = self.crossOriginIsolated === true;
// The threads' memory is the page's own, so that its view is taken afresh
// however a thread of the pool grew it (16 MiB to start, up to 4 GiB).
const memory = threads ? new WebAssembly.Memory({ initial: 256, maximum: 65536, shared: true }) : null;
const core = (threads ? import("./tracel-core-threads.mjs") : import("./tracel-core.mjs"))
  .then(({ default: build }) => build(memory ? { wasmMemory: memory } : {}));
const heapOf = (module) => (memory ? new Uint8Array(memory.buffer) : module.HEAPU8);

// The core's results (web/core/draw_rgba.h).
const reasons = { 1: "invalid", 2: "outOfMemory" };

self.onmessage = async ({ data: { id, width, height, mode, pixels } }) => {
  const module = await core;
  const bytes = width * height * 4;
  const at = module._malloc(bytes);
  if (at === 0) {
    self.postMessage({ id, failure: "outOfMemory" });
    return;
  }
  try {
    heapOf(module).set(new Uint8Array(pixels), at);
    const result = module._DrawRgba(at, width, height, width * 4, mode, at);
    if (result !== 0) {
      self.postMessage({ id, failure: reasons[result] ?? "unexpected" });
      return;
    }
    const drawing = heapOf(module).slice(at, at + bytes).buffer;
    self.postMessage({ id, width, height, drawing, threads }, [drawing]);
  } finally {
    module._free(at);
  }
};
