// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes and draws off the page's thread, by the browser's decoder and the
// drawing core compiled to WebAssembly, and keeps the picture the page
// shows: a file's bytes in, and then bitmaps of the part of the drawing (or
// of the picture as decoded) in view, as the window paints its view from
// its drawing. Requests run one at a time, answered in the order asked. A
// cross-origin isolated page may share memory between threads, and takes
// the core's build with a pool of them; any other takes the one-thread build.
//
// Memory: the picture is never whole in the core's memory, nor the drawing
// in RGBA anywhere. The rows go from the decoded bitmap into the core a
// strip at a time, the bitmap is closed, and the core keeps only the
// drawing's plane (a byte a pixel), from which each view is made. The core's
// memory never shrinks, so its strip is kept for the next picture.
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
function decode(blob, plain) {
  return createImageBitmap(blob, plain ? { imageOrientation: "from-image" } : {
    colorSpaceConversion: "none", premultiplyAlpha: "none", imageOrientation: "from-image" });
}

// The core's byte orders of the rows handed in (web/core/draw_rgba.h).
const orders = { RGBA: 0, RGBX: 0, BGRA: 1, BGRX: 1 };

// A decoded bitmap's rows, read a strip at a time: by a video frame's copy
// where the browser has one (no canvas between), in the frame's own byte
// order where the core takes it (a copy in another order converts every
// pixel: four times the time), else through a canvas, as RGBA. Either way
// the bitmap is closed once what reads it holds the pixels.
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

  // Rows [top, top + rows) into target, rows width * 4 bytes apart; the
  // core's order of their bytes.
  async read(top, rows, target) {
    if (this.frame) {
      try {
        const format = this.frame.format in orders ? this.frame.format : "RGBA";
        await this.frame.copyTo(target, { rect: { x: 0, y: top, width: this.width, height: rows },
                                          format, colorSpace: "srgb",
                                          layout: [{ offset: 0, stride: this.width * 4 }] });
        this.closeBitmap();  // the frame holds the pixels from here on
        return orders[format];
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
    return orders.RGBA;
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

// Rows [top, top + rows) and columns [left, left + columns) of the finished
// drawing onto `context` at (0, 0), taken from the core a strip at a time.
// ImageData refuses shared memory: the threaded build's strips are copied to
// one of the worker's own first. The core's result, 0 when all went well.
function putDrawing(module, context, left, top, columns, rows) {
  const stripRows = stripRowsOf(columns, rows);
  const at = stripOf(module, stripRows * columns * 4);
  if (!at) return 2;
  let own = null;
  for (let y = 0; y < rows; y += stripRows) {
    const count = Math.min(stripRows, rows - y);
    const result = module._DrawRgbaTake(left, top + y, columns, count, at);
    if (result !== 0) return result;
    const bytes = count * columns * 4;
    const heap = heapOf(module);
    let pixels;
    if (memory) {
      if (own?.height !== count) own = new ImageData(columns, count);
      own.data.set(heap.subarray(at, at + bytes));
      pixels = own;
    } else {
      pixels = new ImageData(new Uint8ClampedArray(heap.buffer, at, bytes), columns, count);
    }
    context.putImageData(pixels, 0, y);
  }
  return 0;
}

// Draws the decoded bitmap in the mode into the core, which keeps the
// drawing; the bitmap is closed. Nothing, or a failure.
async function draw(module, bitmap, mode, step) {
  const { width, height } = bitmap;
  const rows = new BitmapRows(bitmap);
  try {
    const stripRows = stripRowsOf(width, height);
    const at = stripOf(module, stripRows * width * 4);
    if (!at) return "decodeOutOfMemory";
    let result = module._DrawRgbaBegin(width, height, mode);
    const t = performance.now();
    for (let top = 0; result === 0 && top < height; top += stripRows) {
      const count = Math.min(stripRows, height - top);
      const order = await rows.read(top, count, heapOf(module).subarray(at, at + count * width * 4));
      result = module._DrawRgbaRows(at, count, width * 4, order);
    }
    rows.close();
    if (result === 0) result = module._DrawRgbaFinish();
    step("rowsIn", t);
    return result === 0 ? null : reasons[result] ?? "unexpected";
  } catch (error) {
    return error?.name === "RangeError" ? "outOfMemory" : "unexpected";
  } finally {
    rows.close();
  }
}

// The picture shown: { width, height, drawn } with the drawing in the core,
// or { width, height, bitmap } as decoded; or null.
let shown = null;
function forget(module) {
  shown?.bitmap?.close();
  shown = null;
  module._DrawRgbaEnd();
}

// The shown picture's columns [x, x + width) and rows [y, y + height) (inside
// it) as a bitmap, or a failure.
function viewOf(module, { x, y, width, height }) {
  if (!shown || width < 1 || height < 1 || x + width > shown.width || y + height > shown.height)
    return { failure: "invalid" };
  const surface = new OffscreenCanvas(width, height);
  const context = surface.getContext("2d");
  if (shown.bitmap) {
    context.drawImage(shown.bitmap, x, y, width, height, 0, 0, width, height);
  } else {
    const result = putDrawing(module, context, x, y, width, height);
    if (result !== 0) return { failure: reasons[result] ?? "unexpected" };
  }
  const picture = surface.transferToImageBitmap();
  return { picture, transfer: [picture] };
}

// The whole shown picture's RGBA rows, for a save.
function pixelsOf(module) {
  if (!shown) return { failure: "invalid" };
  const { width, height } = shown;
  const surface = new OffscreenCanvas(width, height);
  const context = surface.getContext("2d", { willReadFrequently: true });
  if (shown.bitmap) {
    context.drawImage(shown.bitmap, 0, 0);
  } else {
    const result = putDrawing(module, context, 0, 0, width, height);
    if (result !== 0) return { failure: reasons[result] ?? "unexpected" };
  }
  const pixels = context.getImageData(0, 0, width, height).data.buffer;
  return { width, height, pixels, transfer: [pixels] };
}

// { bytes (a Blob), mode, draw, plain }: the file decoded and, with draw, drawn in the
// mode (plain: decode() above); the answer gives its size, or a failure:
// "damaged" and "decodeOutOfMemory" for the decode, the core's reasons for
// the drawing. With it: when each step ran ([name, start, end], ms since the
// epoch) and how large the core's memory is.
async function open(module, { bytes, mode, draw: drawIt, plain }, decoded, t0) {
  const timings = [];
  const step = (name, start) =>
    timings.push([name, performance.timeOrigin + start, performance.timeOrigin + performance.now()]);
  const { bitmap, error } = await decoded;
  step("decode", t0);
  if (!bitmap) return { failure: error?.name === "RangeError" ? "decodeOutOfMemory" : "damaged" };
  const { width, height } = bitmap;
  if (!drawIt) {
    shown = { width, height, bitmap };
    return { width, height };
  }
  const failure = await draw(module, bitmap, mode, step);
  const answer = { width, height, timings, threads, memory: heapOf(module).byteLength };
  if (failure) {
    module._DrawRgbaEnd();
    return { ...answer, failure };
  }
  shown = { width, height, drawn: true };
  return answer;
}

// { id, kind, ... }: "open" (above), "view" ({ x, y, width, height }: a
// bitmap of that part of the picture shown), "pixels" (all of it, as RGBA
// rows) or "forget" (the picture shown is shown no more).
let queue = Promise.resolve();
self.onmessage = ({ data }) => {
  const t0 = performance.now();
  // the decode needs no core, nor the requests before it: it starts at once
  const decoded = data.kind === "open"
    ? decode(data.bytes, data.draw && data.plain).then((bitmap) => ({ bitmap }), (error) => ({ error }))
    : null;
  queue = queue.then(async () => {
    const module = await core;
    let answer;
    if (data.kind === "open") {
      forget(module);
      answer = await open(module, data, decoded, t0);
    } else if (data.kind === "view") {
      answer = viewOf(module, data);
    } else if (data.kind === "pixels") {
      answer = pixelsOf(module);
    } else {
      forget(module);
      answer = {};
    }
    const { transfer = [], ...rest } = answer;
    self.postMessage({ id: data.id, ...rest }, transfer);
  });
};
