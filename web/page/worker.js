// SPDX-License-Identifier: GPL-3.0-or-later
// Draws off the page's thread: RGBA pixels in, the drawing's RGBA out, by the
// drawing core compiled to WebAssembly. One request at a time, answered in
// the order asked.
import TracelCore from "./tracel-core.mjs";

const core = TracelCore();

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
    module.HEAPU8.set(new Uint8Array(pixels), at);
    const result = module._DrawRgba(at, width, height, width * 4, mode, at);
    if (result !== 0) {
      self.postMessage({ id, failure: reasons[result] ?? "unexpected" });
      return;
    }
    const drawing = module.HEAPU8.slice(at, at + bytes).buffer;
    self.postMessage({ id, width, height, drawing }, [drawing]);
  } finally {
    module._free(at);
  }
};
