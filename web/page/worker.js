// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes and draws off the page's thread: a file's bytes in, a bitmap of the
// drawing (or of the picture as decoded) out, by the browser's decoder and
// the drawing core compiled to WebAssembly. One request at a time, answered
// in the order asked. A cross-origin isolated page may share memory between
// threads, and takes the core's build with a pool of them; any other takes
// the one-thread build.
//
// Memory: the picture is never whole in the core's memory. Its rows go from
// the decoded bitmap into the core a strip at a time, the core keeps only
// the drawing's plane (a byte a pixel), and the drawing comes back a strip
// at a time onto a canvas whose bitmap is handed to the page as it is. The
// core's memory never shrinks, so its strip is kept for the next picture.
const threads = self.crossOriginIsolated === true;
// The threads' memory is the page's own, so that its view is taken afresh
// however a thread of the pool grew it (16 MiB to start, up to 4 GiB).
const memory = threads ? new WebAssembly.Memory({ initial: 256, maximum: 65536, shared: true }) : null;
const core = (threads ? import("./tracel-core-threads.mjs") : import("./tracel-core.mjs"))
  .then(({ default: build }) => build(memory ? { wasmMemory: memory } : {}));
const heapOf = (module) => (memory ? new Uint8Array(memory.buffer) : module.HEAPU8);
core.then(() => self.postMessage({ ready: true }));

// The core's results (web/core/draw_rgba.h).
const reasons = { 1: "invalid", 2: "outOfMemory" };

// Rows go in and out in strips of about this many bytes of RGBA, and at
// least 16 rows (a band of the drawing).
const kStripBytes = 4 << 20;
const stripRowsOf = (width, height) => Math.min(height, Math.max(16, Math.floor(kStripBytes / (width * 4))));
// The strip in the core's memory: kept, and grown when a picture needs more.
let strip = { at: 0, bytes: 0 };
function stripOf(module, bytes) {
  if (strip.bytes >= bytes) return strip.at;
  if (strip.at) module._free(strip.at);
  const at = module._malloc(bytes);
  strip = { at, bytes: at ? bytes : 0 };
  return at;
}

// The picture's pixels as decoded, by the browser's own decoder, as the
// window's decoders give them: no colour conversion, alpha as it is. Asking
// for either costs the browser a second bitmap and a third of the time (it
// converts after decoding), so a picture the window draws (opaque: nothing
// to premultiply) whose file has no colour profile or gamma (nothing to
// convert) is decoded with neither.
function decode(bytes, plain) {
  return createImageBitmap(new Blob([bytes]), plain ? { imageOrientation: "from-image" } : {
    colorSpaceConversion: "none", premultiplyAlpha: "none", imageOrientation: "from-image" });
}

// A decoded bitmap's RGBA rows, read a strip at a time: by a video frame's
// copy where the browser has one (no canvas between), else through a canvas.
// Either way the bitmap is closed once what reads it holds the pixels.
class BitmapRows {
  constructor(bitmap) {
    this.bitmap = bitmap;
    this.width = bitmap.width;
    this.frame = null;
    this.context = null;
    if (typeof VideoFrame === "function") {
      try {
        this.frame = new VideoFrame(bitmap, { timestamp: 0 });
      } catch {
        // a bitmap the browser makes no frame of: the canvas reads it
      }
    }
  }

  // Rows [top, top + rows) into target, rows width * 4 bytes apart.
  async read(top, rows, target) {
    if (this.frame) {
      try {
        await this.frame.copyTo(target, { rect: { x: 0, y: top, width: this.width, height: rows },
                                          format: "RGBA", colorSpace: "srgb",
                                          layout: [{ offset: 0, stride: this.width * 4 }] });
        this.closeBitmap();  // the frame holds the pixels from here on
        return;
      } catch (error) {
        if (!this.bitmap) throw error;
        // a browser that cannot convert the frame to RGBA: the canvas does
        this.frame.close();
        this.frame = null;
      }
    }
    if (!this.context) {
      const surface = new OffscreenCanvas(this.width, this.bitmap.height);
      this.context = surface.getContext("2d", { willReadFrequently: true });
      this.context.drawImage(this.bitmap, 0, 0);
      this.closeBitmap();
    }
    target.set(this.context.getImageData(0, top, this.width, rows).data);
  }

  closeBitmap() {
    this.bitmap?.close();
    this.bitmap = null;
  }

  close() {
    this.frame?.close();
    this.frame = null;
    this.context = null;
    this.closeBitmap();
  }
}

// The finished drawing as a bitmap: its rows taken from the core a strip at
// a time onto a canvas, whose bitmap is then handed over whole. ImageData
// refuses shared memory: the threaded build's strips are copied to one of
// the worker's own first. null when the core or the canvas fails.
function drawnBitmap(module, width, height, at, stripRows) {
  const surface = new OffscreenCanvas(width, height);
  const context = surface.getContext("2d");
  let own = null;
  for (let top = 0; top < height; top += stripRows) {
    const rows = Math.min(stripRows, height - top);
    const result = module._DrawRgbaTake(top, rows, at);
    if (result !== 0) return { result };
    const bytes = rows * width * 4;
    const heap = heapOf(module);
    let pixels;
    if (memory) {
      if (own?.height !== rows) own = new ImageData(width, rows);
      own.data.set(heap.subarray(at, at + bytes));
      pixels = own;
    } else {
      pixels = new ImageData(new Uint8ClampedArray(heap.buffer, at, bytes), width, rows);
    }
    context.putImageData(pixels, 0, top);
  }
  return { picture: surface.transferToImageBitmap() };
}

// The drawing of the decoded bitmap in the mode: { picture } or { failure }.
async function draw(module, bitmap, mode, step) {
  const { width, height } = bitmap;
  const rows = new BitmapRows(bitmap);
  try {
    const stripRows = stripRowsOf(width, height);
    const at = stripOf(module, stripRows * width * 4);
    if (!at) return { failure: "decodeOutOfMemory" };
    let result = module._DrawRgbaBegin(width, height, mode);
    let t = performance.now();
    for (let top = 0; result === 0 && top < height; top += stripRows) {
      const count = Math.min(stripRows, height - top);
      await rows.read(top, count, heapOf(module).subarray(at, at + count * width * 4));
      result = module._DrawRgbaRows(at, count, width * 4);
    }
    rows.close();
    if (result === 0) result = module._DrawRgbaFinish();
    step("rowsIn", t);
    if (result !== 0) return { failure: reasons[result] ?? "unexpected" };
    t = performance.now();
    const out = drawnBitmap(module, width, height, at, stripRows);
    step("drawingOut", t);
    return out.picture ? out : { failure: reasons[out.result] ?? "unexpected" };
  } catch (error) {
    return { failure: error?.name === "RangeError" ? "outOfMemory" : "unexpected" };
  } finally {
    rows.close();
    module._DrawRgbaEnd();
  }
}

// { id, bytes, mode, draw, plain }: a bitmap of the file's drawing in the
// mode, or with draw false of its pixels as decoded (plain: decode() above);
// failures are "damaged" and
// "decodeOutOfMemory" for the decode, the core's reasons for the drawing.
// With the answer: when each step ran ([name, start, end], ms since the
// epoch) and how large the core's memory is.
self.onmessage = async ({ data: { id, bytes, mode, draw: drawIt, plain } }) => {
  const timings = [];
  const step = (name, start) =>
    timings.push([name, performance.timeOrigin + start, performance.timeOrigin + performance.now()]);
  const t0 = performance.now();
  // the decode needs no core: it starts while the core may still be loading
  const decoded = decode(bytes, drawIt && plain).then((bitmap) => ({ bitmap }), (error) => ({ error }));
  const module = await core;
  const { bitmap, error } = await decoded;
  step("decode", t0);
  if (!bitmap) {
    self.postMessage({ id, failure: error?.name === "RangeError" ? "decodeOutOfMemory" : "damaged" });
    return;
  }
  const { width, height } = bitmap;
  if (!drawIt) {
    self.postMessage({ id, width, height, picture: bitmap }, [bitmap]);
    return;
  }
  const { picture, failure } = await draw(module, bitmap, mode, step);
  const answer = { id, width, height, timings, threads, memory: heapOf(module).byteLength };
  if (failure) self.postMessage({ ...answer, failure });
  else self.postMessage({ ...answer, picture }, [picture]);
};
