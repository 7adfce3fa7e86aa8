// SPDX-License-Identifier: GPL-3.0-or-later
// What a picture file's own header says, read before the browser decodes it:
// its format, its size, and whether the window would draw it. The window
// draws only pictures that decode to 24-bit colour; one with transparency or
// a palette is shown as decoded.

const u16le = (b, i) => b[i] | (b[i + 1] << 8);
const u32le = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
const u16be = (b, i) => (b[i] << 8) | b[i + 1];
const u32be = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));

function png(b) {
  if (b.length < 33 || ascii(b, 12, 4) !== "IHDR") return { format: "png", damaged: true };
  const width = u32be(b, 16), height = u32be(b, 20), colourType = b[25];
  let transparency = colourType === 4 || colourType === 6;
  // a tRNS chunk before the first IDAT gives a palette or a colour alpha
  for (let i = 8; i + 8 <= b.length;) {
    const type = ascii(b, i + 4, 4);
    if (type === "tRNS") transparency = true;
    if (type === "IDAT" || type === "IEND") break;
    i += 12 + u32be(b, i);
  }
  return { format: "png", width, height, drawn: colourType !== 3 && !transparency };
}

function gif(b) {
  if (b.length < 10) return { format: "gif", damaged: true };
  return { format: "gif", width: u16le(b, 6), height: u16le(b, 8), drawn: false };
}

function bmp(b) {
  if (b.length < 30) return { format: "bmp", damaged: true };
  const headerSize = u32le(b, 14);
  let width, height, bitCount;
  if (headerSize === 12) {
    width = u16le(b, 18);
    height = u16le(b, 20);
    bitCount = u16le(b, 24);
  } else {
    width = Math.abs(u32le(b, 18) | 0);
    height = Math.abs(u32le(b, 22) | 0);
    bitCount = u16le(b, 28);
  }
  const compression = headerSize >= 40 && b.length >= 34 ? u32le(b, 30) : 0;
  // an alpha mask (BITFIELDS with a header that holds one) keeps transparency
  const alphaMask =
    headerSize >= 56 && (compression === 3 || compression === 6) && b.length >= 70
      ? u32le(b, 66)
      : 0;
  return { format: "bmp", width, height, drawn: bitCount > 8 && alphaMask === 0 };
}

function jpeg(b) {
  for (let i = 2; i + 9 < b.length;) {
    if (b[i] !== 0xff) return { format: "jpeg", damaged: true };
    const marker = b[i + 1];
    if (marker === 0xff) {
      ++i;
      continue;
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (isFrame) return { format: "jpeg", width: u16be(b, i + 7), height: u16be(b, i + 5), drawn: true };
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    i += 2 + u16be(b, i + 2);
  }
  return { format: "jpeg", damaged: true };
}

function webp(b) {
  const chunk = ascii(b, 12, 4);
  if (chunk === "VP8X" && b.length >= 30) {
    const width = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
    const height = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
    return { format: "webp", width, height, drawn: (b[20] & 0x10) === 0 };
  }
  if (chunk === "VP8L" && b.length >= 25) {
    const bits = u32le(b, 21);
    const alpha = (bits >>> 28) & 1;
    return { format: "webp", width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1, drawn: !alpha };
  }
  if (chunk === "VP8 " && b.length >= 30)
    return { format: "webp", width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff, drawn: true };
  return { format: "webp", damaged: true };
}

// { format, width, height, drawn }, { format, damaged: true } when a known
// format's header is cut short or broken, or null for bytes of no picture
// format the page reads.
export function readPictureHeader(bytes) {
  const b = bytes;
  if (b.length >= 8 && u32be(b, 0) === 0x89504e47 && u32be(b, 4) === 0x0d0a1a0a) return png(b);
  if (b.length >= 6 && (ascii(b, 0, 6) === "GIF87a" || ascii(b, 0, 6) === "GIF89a")) return gif(b);
  if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return bmp(b);
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return jpeg(b);
  if (b.length >= 16 && ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WEBP") return webp(b);
  return null;
}
