// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes and draws off the page's thread: a file's bytes in, the drawing's
// RGBA (or the picture's, as decoded) out, by the browser's decoder and the
// drawing core compiled to WebAssembly. One request at a time, answered in the order asked. A
// cross-origin isolated page may share memory between threads, and takes the
// core's build with a pool of them; any other takes the one-thread build.
const threads = self.crossOriginIsolated === true;
// The threads' memory is the page's own, so that its view is taken afresh
// however a thread of the pool grew it (16 MiB to start, up to 4 GiB).
const memory = threads ? new WebAssembly.Memory({ initial: 256, maximum: 65536, shared: true }) : null;
const core = (threads ? import("./tracel-core-threads.mjs") : import("./tracel-core.mjs"))
  .then(({ default: build }) => build(memory ? { wasmMemory: memory } : {}));
const heapOf = (module) => (memory ? new Uint8Array(memory.buffer) : module.HEAPU8);

// The core's results (web/core/draw_rgba.h).
const reasons = { 1: "invalid", 2: "outOfMemory" };

// The picture's pixels as decoded, by the browser's own decoder, as the
// window's decoders give them: no colour conversion, alpha as it is.
function decode(bytes) {
  return createImageBitmap(new Blob([bytes]), {
    colorSpaceConversion: "none", premultiplyAlpha: "none", imageOrientation: "from-image" });
}

// The bitmap's RGBA rows written into the core's memory at `at`: by a video
// frame's copy where the browser has one (no canvas between), else through a
// canvas.
async function copyInto(module, bitmap, at) {
  const { width, height } = bitmap;
  const bytes = width * height * 4;
  if (typeof VideoFrame === "function") {
    const frame = new VideoFrame(bitmap, { timestamp: 0 });
    try {
      await frame.copyTo(heapOf(module).subarray(at, at + bytes),
                         { format: "RGBA", colorSpace: "srgb", layout: [{ offset: 0, stride: width * 4 }] });
      return;
    } catch {
      // a browser that cannot convert the frame to RGBA: the canvas does
    } finally {
      frame.close();
    }
  }
  heapOf(module).set(pixelsOf(bitmap).data, at);
}

// The bitmap's RGBA rows through a canvas.
function pixelsOf(bitmap) {
  const surface = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = surface.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  return context.getImageData(0, 0, bitmap.width, bitmap.height);
}

// { id, bytes, mode, draw }: the drawing of the file in the mode, or with
// draw false its pixels as decoded; failures are "damaged" and
// "decodeOutOfMemory" for the decode, the core's reasons for the drawing.
self.onmessage = async ({ data: { id, bytes, mode, draw } }) => {
  const module = await core;
  // how long each step takes, for the page's profile
  const t0 = performance.now();
  let bitmap;
  try {
    bitmap = await decode(bytes);
  } catch (error) {
    self.postMessage({ id, failure: error?.name === "RangeError" ? "decodeOutOfMemory" : "damaged" });
    return;
  }
  const { width, height } = bitmap;
  if (!draw) {
    const { data } = pixelsOf(bitmap);
    bitmap.close();
    self.postMessage({ id, width, height, pixels: data.buffer }, [data.buffer]);
    return;
  }
  const t1 = performance.now();
  const size = width * height * 4;
  const at = module._malloc(size);
  if (at === 0) {
    bitmap.close();
    self.postMessage({ id, failure: "decodeOutOfMemory" });
    return;
  }
  try {
    await copyInto(module, bitmap, at);
    bitmap.close();
    const t2 = performance.now();
    const result = module._DrawRgba(at, width, height, width * 4, mode, at);
    if (result !== 0) {
      self.postMessage({ id, width, height, failure: reasons[result] ?? "unexpected" });
      return;
    }
    const t3 = performance.now();
    const drawing = heapOf(module).slice(at, at + size).buffer;
    const timings = { decode: t1 - t0, copyIn: t2 - t1, core: t3 - t2, copyOut: performance.now() - t3 };
    self.postMessage({ id, width, height, drawing, timings, threads }, [drawing]);
  } finally {
    module._free(at);
  }
};
