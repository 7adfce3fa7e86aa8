// SPDX-License-Identifier: GPL-3.0-or-later
// The page's own encoders, for RGBA pixels ({ width, height, data }): PNG
// (exact; deflate by the browser's CompressionStream), BMP, GIF and TIFF.
// JPEG and WebP are the browser's own (canvas).

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

const isGray = (d, i) => d[i] === d[i + 1] && d[i] === d[i + 2];

// What the pixels need: whether every pixel is opaque, and whether every one is gray.
function survey({ data }) {
  let opaque = true, gray = true;
  for (let i = 0; i < data.length && (opaque || gray); i += 4) {
    if (data[i + 3] !== 255) opaque = false;
    if (!isGray(data, i)) gray = false;
  }
  return { opaque, gray };
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function pngChunk(type, body) {
  const out = new Uint8Array(12 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  view.setUint32(8 + body.length, (crc32(out.subarray(4, 8 + body.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// Gray when every pixel is opaque gray, RGB when opaque, RGBA otherwise.
export async function encodePng(picture) {
  const { width, height, data } = picture;
  const { opaque, gray } = survey(picture);
  const channels = opaque ? (gray ? 1 : 3) : 4;
  const raw = new Uint8Array((width * channels + 1) * height);
  for (let y = 0, o = 0; y < height; ++y) {
    raw[o++] = 0;  // no filter
    for (let x = 0, i = y * width * 4; x < width; ++x, i += 4) {
      if (channels === 1) raw[o++] = data[i];
      else for (let c = 0; c < channels; ++c) raw[o++] = data[i + c];
    }
  }
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8;
  header[9] = channels === 1 ? 0 : channels === 3 ? 2 : 6;
  const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new Blob([signature, pngChunk("IHDR", header), pngChunk("IDAT", await deflate(raw)),
                   pngChunk("IEND", new Uint8Array(0))], { type: "image/png" });
}

// 24-bit rows bottom-up, each padded to 4 bytes; 32-bit with an alpha mask
// when any pixel is not opaque.
export function encodeBmp(picture) {
  const { width, height, data } = picture;
  const alpha = !survey(picture).opaque;
  const bytesPerPixel = alpha ? 4 : 3;
  const stride = Math.ceil((width * bytesPerPixel) / 4) * 4;
  const headerSize = alpha ? 108 : 40;
  const offset = 14 + headerSize;
  const out = new Uint8Array(offset + stride * height);
  const view = new DataView(out.buffer);
  out[0] = 0x42;
  out[1] = 0x4d;
  view.setUint32(2, out.length, true);
  view.setUint32(10, offset, true);
  view.setUint32(14, headerSize, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bytesPerPixel * 8, true);
  view.setUint32(30, alpha ? 3 : 0, true);
  view.setUint32(34, stride * height, true);
  if (alpha) {
    view.setUint32(54, 0x00ff0000, true);
    view.setUint32(58, 0x0000ff00, true);
    view.setUint32(62, 0x000000ff, true);
    view.setUint32(66, 0xff000000, true);
    view.setUint32(70, 0x73524742, true);  // sRGB
  }
  for (let y = 0; y < height; ++y) {
    let o = offset + (height - 1 - y) * stride;
    for (let x = 0, i = y * width * 4; x < width; ++x, i += 4) {
      out[o++] = data[i + 2];
      out[o++] = data[i + 1];
      out[o++] = data[i];
      if (alpha) out[o++] = data[i + 3];
    }
  }
  return new Blob([out], { type: "image/bmp" });
}

// The palette of at most 256 colours and each pixel's index. A picture of
// more colours keeps 3 bits of red and green and 2 of blue.
function palette({ data }) {
  const count = data.length / 4;
  const indexes = new Uint8Array(count);
  const colours = new Map();
  let transparent = -1;
  for (let p = 0, i = 0; p < count; ++p, i += 4) {
    const key = data[i + 3] < 128 ? -1 : (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    let index = colours.get(key);
    if (index === undefined) {
      if (colours.size === 256) return null;
      index = colours.size;
      colours.set(key, index);
      if (key === -1) transparent = index;
    }
    indexes[p] = index;
  }
  return { colours: [...colours.keys()], indexes, transparent };
}

function reducedPalette({ data }) {
  const count = data.length / 4;
  const indexes = new Uint8Array(count);
  for (let p = 0, i = 0; p < count; ++p, i += 4)
    indexes[p] = (data[i] & 0xe0) | ((data[i + 1] >> 3) & 0x1c) | (data[i + 2] >> 6);
  const colours = [];
  for (let k = 0; k < 256; ++k) {
    const r = k & 0xe0, g = (k & 0x1c) << 3, b = (k & 3) << 6;
    colours.push(((r | (r >> 3) | (r >> 6)) << 16) | ((g | (g >> 3) | (g >> 6)) << 8) | (b | (b >> 2) | (b >> 4) | (b >> 6)));
  }
  return { colours, indexes, transparent: -1 };
}

// GIF's variable-length LZW, codes packed from the low bit up.
function lzw(indexes, minCodeSize) {
  const out = [];
  let bits = 0, bitCount = 0;
  const clear = 1 << minCodeSize, end = clear + 1;
  let codeSize = minCodeSize + 1, next = end + 1;
  let table = new Map();
  const emit = (code) => {
    bits |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push(bits & 0xff);
      bits >>>= 8;
      bitCount -= 8;
    }
  };
  emit(clear);
  let prefix = indexes.length > 0 ? indexes[0] : -1;
  for (let i = 1; i < indexes.length; ++i) {
    const k = indexes[i];
    const key = prefix * 256 + k;
    const found = table.get(key);
    if (found !== undefined) {
      prefix = found;
      continue;
    }
    emit(prefix);
    if (next === 4096) {
      emit(clear);
      table = new Map();
      codeSize = minCodeSize + 1;
      next = end + 1;
    } else {
      table.set(key, next++);
      if (next > 1 << codeSize && codeSize < 12) ++codeSize;
    }
    prefix = k;
  }
  if (prefix >= 0) emit(prefix);
  emit(end);
  if (bitCount > 0) out.push(bits & 0xff);
  return Uint8Array.from(out);
}

export function encodeGif(picture) {
  const { width, height } = picture;
  const { colours, indexes, transparent } = palette(picture) ?? reducedPalette(picture);
  const depth = Math.max(1, Math.ceil(Math.log2(Math.max(2, colours.length))));
  const size = 1 << depth;
  const head = [..."GIF89a"].map((c) => c.charCodeAt(0));
  head.push(width & 0xff, width >> 8, height & 0xff, height >> 8, 0x80 | (depth - 1), 0, 0);
  for (let k = 0; k < size; ++k) {
    const c = colours[k] ?? 0;
    head.push(c < 0 ? 0 : (c >> 16) & 0xff, c < 0 ? 0 : (c >> 8) & 0xff, c < 0 ? 0 : c & 0xff);
  }
  if (transparent >= 0) head.push(0x21, 0xf9, 4, 1, 0, 0, transparent, 0);
  head.push(0x2c, 0, 0, 0, 0, width & 0xff, width >> 8, height & 0xff, height >> 8, 0);
  const minCodeSize = Math.max(2, depth);
  const data = lzw(indexes, minCodeSize);
  const blocks = [minCodeSize];
  for (let i = 0; i < data.length; i += 255) {
    const n = Math.min(255, data.length - i);
    blocks.push(n, ...data.subarray(i, i + n));
  }
  blocks.push(0, 0x3b);
  return new Blob([Uint8Array.from(head), Uint8Array.from(blocks)], { type: "image/gif" });
}

// Uncompressed, one strip, 8-bit RGB (RGBA with an extra alpha sample when
// any pixel is not opaque).
export function encodeTiff(picture) {
  const { width, height, data } = picture;
  const alpha = !survey(picture).opaque;
  const samples = alpha ? 4 : 3;
  const pixelBytes = width * height * samples;
  const entries = alpha ? 11 : 10;
  const ifdAt = 8, ifdBytes = 2 + entries * 12 + 4;
  const bitsAt = ifdAt + ifdBytes, pixelsAt = bitsAt + samples * 2;
  const out = new Uint8Array(pixelsAt + pixelBytes);
  const view = new DataView(out.buffer);
  out.set([0x49, 0x49, 42, 0]);
  view.setUint32(4, ifdAt, true);
  view.setUint16(ifdAt, entries, true);
  let at = ifdAt + 2;
  const entry = (tag, type, count, value) => {
    view.setUint16(at, tag, true);
    view.setUint16(at + 2, type, true);
    view.setUint32(at + 4, count, true);
    if (type === 3 && count === 1) view.setUint16(at + 8, value, true);
    else view.setUint32(at + 8, value, true);
    at += 12;
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, samples, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, pixelsAt);
  entry(277, 3, 1, samples);
  entry(278, 4, 1, height);
  entry(279, 4, 1, pixelBytes);
  entry(284, 3, 1, 1);
  if (alpha) entry(338, 3, 1, 2);  // unassociated alpha
  view.setUint32(at, 0, true);
  for (let s = 0; s < samples; ++s) view.setUint16(bitsAt + 2 * s, 8, true);
  let o = pixelsAt;
  for (let i = 0; i < data.length; i += 4)
    for (let s = 0; s < samples; ++s) out[o++] = data[i + s];
  return new Blob([out], { type: "image/tiff" });
}
