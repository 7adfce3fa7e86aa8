// SPDX-License-Identifier: GPL-3.0-or-later
// What a picture file's own header says, read before the browser decodes it:
// its format, its size, whether the window would draw it, and whether the
// file says anything of its colours (a profile, a gamma) that a browser
// would convert by. The window draws only pictures that decode to 24-bit
// colour; one with transparency or a palette is shown as decoded.

const u16le = (b, i) => b[i] | (b[i + 1] << 8);
const u32le = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
const u16be = (b, i) => (b[i] << 8) | b[i + 1];
const u32be = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));

const kPngColourChunks = ["iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI"];

function png(b) {
  if (b.length < 33 || ascii(b, 12, 4) !== "IHDR") return { format: "png", damaged: true };
  const width = u32be(b, 16), height = u32be(b, 20), colourType = b[25];
  let transparency = colourType === 4 || colourType === 6;
  let tagged = false;
  // a tRNS chunk before the first IDAT gives a palette or a colour alpha;
  // the colour chunks come before it too
  for (let i = 8; i + 8 <= b.length;) {
    const type = ascii(b, i + 4, 4);
    if (type === "tRNS") transparency = true;
    if (kPngColourChunks.includes(type)) tagged = true;
    if (type === "IDAT" || type === "IEND") break;
    i += 12 + u32be(b, i);
  }
  return { format: "png", width, height, drawn: colourType !== 3 && !transparency, tagged };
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
  // a version 4 or 5 header names its colour space: anything but sRGB
  // ("sRGB", or "Win " for the system's) is calibrated or a profile
  const space = headerSize >= 108 && b.length >= 74 ? u32le(b, 70) : 0x73524742;
  const tagged = space !== 0x73524742 && space !== 0x57696e20;
  return { format: "bmp", width, height, drawn: bitCount > 8 && alphaMask === 0, tagged };
}

// The frame's size, and whether an APP2 segment holds a colour profile
// (read up to the first scan, where the decoders stop reading segments).
function jpeg(b) {
  let frame = null, tagged = false;
  for (let i = 2; i + 9 < b.length;) {
    if (b[i] !== 0xff) break;
    const marker = b[i + 1];
    if (marker === 0xff) {
      ++i;
      continue;
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (isFrame && !frame) frame = { width: u16be(b, i + 7), height: u16be(b, i + 5) };
    if (marker === 0xe2 && i + 16 <= b.length && ascii(b, i + 4, 12) === "ICC_PROFILE\0") tagged = true;
    if (marker === 0xda) break;
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    i += 2 + u16be(b, i + 2);
  }
  return frame ? { format: "jpeg", ...frame, drawn: true, tagged } : { format: "jpeg", damaged: true };
}

function webp(b) {
  const chunk = ascii(b, 12, 4);
  if (chunk === "VP8X" && b.length >= 30) {
    const width = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
    const height = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
    return { format: "webp", width, height, drawn: (b[20] & 0x10) === 0, tagged: (b[20] & 0x20) !== 0 };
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

// { format, width, height, drawn, tagged }, { format, damaged: true } when a known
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
