// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a page: the frame's menu bar and status bar, the view's
// scrolling area, and the document's open, draw and save, over texts.json
// (the window's own resources) and the drawing worker.
import { readPictureHeader } from "./picture_header.js";
import { encodeBmp, encodeGif, encodePng, encodeTiff } from "./encoders.js";

const texts = await (await fetch("texts.json")).json();
const { ids } = texts;
const string = (id) => texts.strings[id] ?? "";
const appTitle = string(ids.mainFrame).split("\n")[0];
const idle = string(ids.idle);
// The status bar's prompt of a command: the first line of its string.
const prompt = (id) => string(id).split("\n")[0];

// The imaging library's statuses the page can meet (the window's reasons).
const Status = { OutOfMemory: 3, UnknownImageFormat: 13, DamagedImage: 14, ImageTooLarge: 15, EmptyFile: 17, ReadFailed: 18 };
// The decoders' pixel limit, as tracel-cli's --max-pixels default.
const kMaxPixels = 268435456;

const $ = (id) => document.getElementById(id);
const view = $("view"), range = $("range"), canvas = $("picture"), promptPane = $("prompt");

// The document: the file's name and bytes (never the drawing), and the
// size of the picture shown (the worker keeps it, and paints the view). The
// bytes are kept as a Blob, which the browser holds outside the tab and
// hands to the worker without a copy; with them what their header says
// (readPictureHeader) and why they cannot be a picture (refusal), if so.
const doc = { name: null, file: null, shown: null };
// The canvas covers the part of the picture in view, and shows the worker's
// bitmaps of it as they are, without a copy.
const screen = canvas.getContext("bitmaprenderer");
const frame = { grayscale: 0, monochrome: 0, statusBar: true, rangeWidth: 100, rangeHeight: 100 };
let busy = Promise.resolve();

// ---- the frame: title, status bar, menus -------------------------------

function setTitle() {
  document.title = `${doc.name ?? texts.window.untitled} - ${appTitle}`;
}

function setPrompt(text) {
  promptPane.textContent = text;
}

function setScrollRange(width, height) {
  range.style.width = `${width}px`;
  range.style.height = `${height}px`;
}

// The label and key text of a menu item ("開く...\tCtrl+O(&O)"), the
// mnemonic as an underlined letter.
function labelOf(text) {
  const [label, keys = ""] = text.split("\t");
  const withMnemonic = (s, root) => {
    const at = s.indexOf("&");
    if (at < 0 || at + 1 >= s.length) {
      root.append(s);
      return null;
    }
    root.append(s.slice(0, at));
    const u = document.createElement("u");
    u.textContent = s[at + 1];
    root.append(u, s.slice(at + 2));
    return s[at + 1].toLowerCase();
  };
  const labelNode = document.createElement("span");
  labelNode.className = "label";
  let mnemonic = withMnemonic(label, labelNode);
  const keyNode = document.createElement("span");
  keyNode.className = "keys";
  // the key text carries the mnemonic when the label does not ("Ctrl+O(&O)")
  const fromKeys = withMnemonic(keys, keyNode);
  mnemonic = mnemonic ?? fromKeys;
  return { labelNode, keyNode, mnemonic };
}

const menus = [];
let openMenu = null;

function checkedOf(id) {
  if (id === ids.grayscale) return frame.grayscale === 1;
  if (id === ids.monochrome) return frame.monochrome === 1;
  if (id === ids.statusBar) return frame.statusBar;
  return false;
}

function closeMenus() {
  if (!openMenu) return;
  openMenu.title.classList.remove("open");
  openMenu.popup.hidden = true;
  openMenu = null;
  setPrompt(idle);
}

function showMenu(menu, focusFirst) {
  if (openMenu === menu) return;
  closeMenus();
  openMenu = menu;
  setPrompt(idle);
  for (const entry of menu.entries) entry.node.classList.toggle("checked", checkedOf(entry.id));
  menu.title.classList.add("open");
  menu.popup.hidden = false;
  if (focusFirst) menu.entries[0]?.node.focus();
}

function buildMenus() {
  const bar = $("menubar");
  for (const top of texts.menu) {
    const title = document.createElement("button");
    title.className = "menu-title";
    title.setAttribute("role", "menuitem");
    const { labelNode, mnemonic } = labelOf(top.text);
    title.append(labelNode);
    const popup = document.createElement("div");
    popup.className = "popup";
    popup.setAttribute("role", "menu");
    popup.hidden = true;
    const menu = { title, popup, mnemonic, entries: [] };
    for (const item of top.items) {
      if (item.separator) {
        popup.append(Object.assign(document.createElement("hr"), { className: "separator" }));
        continue;
      }
      const node = document.createElement("button");
      node.className = "item";
      node.setAttribute("role", "menuitemcheckbox");
      node.dataset.command = item.id;
      const parts = labelOf(item.text);
      const check = Object.assign(document.createElement("span"), { className: "check" });
      node.append(check, parts.labelNode, parts.keyNode);
      node.disabled = item.grayed;
      node.addEventListener("mouseenter", () => { node.focus(); setPrompt(prompt(item.id)); });
      node.addEventListener("focus", () => setPrompt(prompt(item.id)));
      node.addEventListener("click", () => { closeMenus(); runCommand(item.id); });
      popup.append(node);
      menu.entries.push({ id: item.id, node, mnemonic: parts.mnemonic });
    }
    title.addEventListener("mousedown", (e) => {
      e.preventDefault();
      openMenu === menu ? closeMenus() : showMenu(menu, false);
    });
    title.addEventListener("mouseenter", () => { if (openMenu && openMenu !== menu) showMenu(menu, false); });
    const wrapper = document.createElement("div");
    wrapper.className = "menu";
    wrapper.append(title, popup);
    bar.append(wrapper);
    menus.push(menu);
  }
  document.addEventListener("mousedown", (e) => { if (!e.target.closest(".menu")) closeMenus(); });
}

// ---- keyboard: accelerators, Alt mnemonics, menu navigation ----------

function onKeyDown(e) {
  if (document.querySelector("dialog[open]")) return;
  if (openMenu) {
    const entries = openMenu.entries.filter((entry) => !entry.node.disabled);
    const at = entries.findIndex((entry) => entry.node === document.activeElement);
    const step = (n) => entries[(at + n + entries.length) % entries.length]?.node.focus();
    const other = (n) => showMenu(menus[(menus.indexOf(openMenu) + n + menus.length) % menus.length], true);
    if (e.key === "Escape") closeMenus();
    else if (e.key === "ArrowDown") step(1);
    else if (e.key === "ArrowUp") step(-1);
    else if (e.key === "ArrowRight") other(1);
    else if (e.key === "ArrowLeft") other(-1);
    else if (e.key === "Enter" && at >= 0) entries[at].node.click();
    else {
      const hit = entries.find((entry) => entry.mnemonic === e.key.toLowerCase());
      if (!hit) return;
      hit.node.click();
    }
    e.preventDefault();
    return;
  }
  if (e.altKey && !e.ctrlKey) {
    const menu = menus.find((m) => m.mnemonic === e.key.toLowerCase());
    if (menu) {
      e.preventDefault();
      showMenu(menu, true);
    }
    return;
  }
  const key = e.key.length === 1 ? e.key.toUpperCase().charCodeAt(0) : null;
  const accelerator = texts.accelerators.find(
    (a) => a.key === key && a.ctrl === e.ctrlKey && a.shift === e.shiftKey && a.alt === e.altKey);
  if (accelerator && [ids.open, ids.save].includes(accelerator.command)) {
    e.preventDefault();
    runCommand(accelerator.command);
  }
}

// ---- commands --------------------------------------------------------

function runCommand(id) {
  if (id === ids.open) openDialog();
  else if (id === ids.save) save();
  else if (id === ids.exit) exit();
  else if (id === ids.about) showAbout();
  else if (id === ids.grayscale || id === ids.monochrome) switchMode(id);
  else if (id === ids.statusBar) {
    frame.statusBar = !frame.statusBar;
    $("statusbar").hidden = !frame.statusBar;
  }
}

function switchMode(id) {
  const grayscale = id === ids.grayscale ? frame.grayscale !== 1 : frame.monochrome === 1;
  frame.grayscale = grayscale ? 1 : 0;
  frame.monochrome = grayscale ? 0 : 1;
  if (doc.file) render();
}

function openDialog() {
  const input = $("open-input");
  input.value = "";
  input.click();
}

// A page cannot close its tab: 終了 returns it to its start state instead,
// as a window started again would be: no document, neither mode checked, the
// status bar shown.
function exit() {
  doc.name = doc.file = doc.shown = null;
  Object.assign(frame, { grayscale: 0, monochrome: 0, statusBar: true, rangeWidth: 100, rangeHeight: 100 });
  $("statusbar").hidden = false;
  $("open-input").value = "";  // the same file chosen again is opened again
  setScrollRange(100, 100);
  show(null);
  askWorker({ kind: "forget" });
  setTitle();
  setPrompt(idle);
  document.body.dataset.state = "ready";
}

// ---- messages and the about box -----------------------------------------

function showMessage(lines) {
  const dialog = $("message");
  dialog.dataset.caption = texts.window.errorCaption;
  $("message-text").textContent = lines.join("\n");
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener("close", resolve, { once: true }));
}

function reasonOf(status) {
  return texts.window.reasons[status] ?? texts.window.unexpected;
}

function showAbout() {
  const dialog = $("about");
  if (!dialog.firstChild) {
    const { caption, width, height, controls } = texts.about;
    // dialog units of a 9-point font: 1.5 px across and 1.625 px down
    const ux = 1.5, uy = 1.625;
    const form = document.createElement("form");
    form.method = "dialog";
    form.style.width = `${width * ux}px`;
    form.style.height = `${height * uy}px`;
    dialog.dataset.caption = caption;
    for (const c of controls) {
      const node = c.kind === "button" ? document.createElement("button")
                 : c.kind === "icon" ? Object.assign(document.createElement("img"), { src: "tracel.svg", alt: "" })
                 : document.createElement("span");
      if (c.kind !== "icon") node.textContent = c.text;
      if (c.kind === "button") node.value = "ok";
      node.className = `control ${c.kind}`;
      Object.assign(node.style, { left: `${c.x * ux}px`, top: `${c.y * uy}px`,
                                  width: `${c.width * ux}px`, height: `${c.height * uy}px` });
      form.append(node);
    }
    dialog.append(form);
  }
  dialog.showModal();
}

// ---- the document: open, draw, show, save --------------------------------

const worker = new Worker("worker.js", { type: "module" });
let nextRequest = 1;
const pending = new Map();
let coreLoaded;
const coreReady = new Promise((resolve) => { coreLoaded = resolve; });
// the size of the core's memory after the last drawing, for the page's tests
let coreMemory = null;
worker.onmessage = ({ data }) => {
  if (data.ready) {
    coreLoaded(true);
    return;
  }
  pending.get(data.id)?.(data);
  pending.delete(data.id);
};

// A request to the worker (worker.js says which), with what it transfers.
function askWorker(message, transfer = []) {
  const id = nextRequest++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ id, ...message }, transfer);
  });
}

// Every picture shown, and every return to none, has a number of its own: a
// view asked for an older one is not shown.
let showing = 0;

// Shows the picture the worker now holds ({ width, height }), or nothing.
async function show(picture) {
  ++showing;
  doc.shown = picture;
  place(null);
  if (!picture) return;
  // the range grows to the picture when it is wider or taller, and then is
  // exactly the picture's size
  if (frame.rangeWidth < picture.width || frame.rangeHeight < picture.height) {
    frame.rangeWidth = picture.width;
    frame.rangeHeight = picture.height;
    setScrollRange(picture.width, picture.height);
  }
  await paintView();
}

// The canvas over the part `at` ({ x, y, width, height }) of the picture,
// showing `bitmap`; or over nothing.
function place(bitmap, at = null) {
  canvas.style.left = `${at?.x ?? 0}px`;
  canvas.style.top = `${at?.y ?? 0}px`;
  canvas.width = at?.width ?? 0;
  canvas.height = at?.height ?? 0;
  screen.transferFromImageBitmap(bitmap);
  document.body.dataset.view = at ? `${at.x},${at.y},${at.width},${at.height}` : "";
}

// The part of the picture shown that the view's client area covers.
function inView() {
  const { width, height } = doc.shown;
  const x = Math.min(Math.floor(view.scrollLeft), width), y = Math.min(Math.floor(view.scrollTop), height);
  return { x, y, width: Math.min(view.clientWidth, width - x), height: Math.min(view.clientHeight, height - y) };
}

// Paints the view from the worker's picture, once more if it scrolled or
// changed size (or another picture came) meanwhile; resolves once the view
// is painted.
let painting = null, paintAgain = false;
function paintView() {
  paintAgain = true;
  painting ??= (async () => {
    await null;  // so that `painting` is set before the loop can end
    while (paintAgain) {
      paintAgain = false;
      if (!doc.shown) continue;
      const at = inView(), number = showing;
      if (at.width < 1 || at.height < 1) {
        place(null);
        continue;
      }
      const { picture } = await askWorker({ kind: "view", ...at });
      if (number === showing && picture) place(picture, at);
      else picture?.close();
    }
    painting = null;
  })();
  return painting;
}

function setSize(width, height) {
  setPrompt(`${width}x${height}`);
}

// Why the bytes cannot be a picture, before any decode: a status, or 0.
function refusal(bytes, header) {
  if (bytes.length === 0) return Status.EmptyFile;
  if (!header) return Status.UnknownImageFormat;
  if (header.damaged) return Status.DamagedImage;
  if (header.width === 0 || header.height === 0) return Status.DamagedImage;
  if (header.width * header.height > kMaxPixels) return Status.ImageTooLarge;
  return 0;
}

// The picture decoded in the worker (by the browser's own decoder) and, when
// the window draws it, drawn there: what to show, or why there is nothing (a
// decode's status, or the drawing's).
async function decodeInWorker(bytes, header) {
  const draw = header.drawn;
  // An untagged file's colours are the same with the browser's conversion, and cheaper.
  const answer = await askWorker({ kind: "open", bytes, mode: frame.grayscale, draw, plain: !header.tagged });
  for (const [step, start, end] of answer.timings ?? [])
    performance.measure(`worker.${step}`, { start: start - performance.timeOrigin, end: end - performance.timeOrigin });
  coreMemory = answer.memory ?? coreMemory;
  const { width, height } = answer;
  if (answer.failure === "damaged") return { status: Status.DamagedImage };
  if (answer.failure === "decodeOutOfMemory") return { status: Status.OutOfMemory };
  if (answer.failure)
    return { width, height, drawFailed: true, status: answer.failure === "outOfMemory" ? Status.OutOfMemory : 0 };
  if (draw) document.body.dataset.threads = String(answer.threads === true);  // which build of the core drew
  return { width, height, picture: { width, height } };
}

async function renderNow() {
  const { name, file: { bytes, header, status } } = doc;
  setTitle();
  // the old picture goes before the new one is decoded
  show(null);
  performance.mark("asked");
  const result = status ? { status } : await decodeInWorker(bytes, header);
  performance.measure(header?.drawn ? "decode and draw" : "decode", "asked");
  setSize(result.width ?? 0, result.height ?? 0);
  if (!result.picture) {
    document.body.dataset.state = "failed";
    const title = result.drawFailed ? texts.window.drawFailed : texts.window.openFailed;
    await showMessage([title, name, reasonOf(result.status)]);
    return;
  }
  performance.mark("show");
  await show(result.picture);
  performance.measure("show", "show");
  // from the file taken to the first frame painted with its picture (the
  // frame's paint runs after its animation callbacks; a task queued then
  // runs after it)
  requestAnimationFrame(() => setTimeout(() => performance.measure("open to shown", "open")));
  document.body.dataset.state = header.drawn ? "drawn" : "decoded";
}

function render() {
  document.body.dataset.state = "busy";
  busy = busy.then(renderNow, renderNow);
  return busy;
}

const kOpenExtensions = texts.window.openFilter.split("|")[1].split(";").map((s) => s.trim().slice(1));

async function openFile(file) {
  // busy from the moment a file is taken, not only once its bytes are read
  document.body.dataset.state = "busy";
  performance.mark("open");
  doc.name = file.name;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const header = readPictureHeader(bytes);
    doc.file = { bytes: new Blob([bytes]), header, status: refusal(bytes, header) };
  } catch {
    doc.file = null;
    setTitle();
    show(null);
    setSize(0, 0);
    document.body.dataset.state = "failed";
    await showMessage([texts.window.openFailed, file.name, reasonOf(Status.ReadFailed)]);
    return;
  }
  await render();
}

// The save proposal: "sketch_" + the base name, with the source's extension.
function proposal(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? { base: `sketch_${name}`, extension: "" }
                 : { base: `sketch_${name.slice(0, dot)}`, extension: name.slice(dot) };
}

// The format of a file name, by its extension (letter case ignored; .jpg is
// JPEG and .tif TIFF), or null.
function formatOf(fileName) {
  const dot = fileName.lastIndexOf(".");
  const extension = dot < 0 ? "" : fileName.slice(dot + 1).toLowerCase();
  const mime = `image/${{ jpg: "jpeg", tif: "tiff" }[extension] ?? extension}`;
  return ["image/bmp", "image/jpeg", "image/gif", "image/tiff", "image/png", "image/webp"].includes(mime) ? mime : null;
}

// The whole picture shown, as RGBA (an ImageData), from the worker; null
// when there is none or it cannot be had.
async function shownPixels() {
  await busy;
  if (!doc.shown) return null;
  const { width, height, pixels } = await askWorker({ kind: "pixels" });
  return pixels ? new ImageData(new Uint8ClampedArray(pixels), width, height) : null;
}

async function encode(picture, mime) {
  if (mime === "image/png") return encodePng(picture);
  if (mime === "image/bmp") return encodeBmp(picture);
  if (mime === "image/gif") return encodeGif(picture);
  if (mime === "image/tiff") return encodeTiff(picture);
  const surface = new OffscreenCanvas(picture.width, picture.height);
  surface.getContext("2d").putImageData(picture, 0, 0);
  const blob = await surface.convertToBlob({ type: mime, quality: 0.9 });
  return blob.type === mime ? blob : null;  // a browser without the encoder gives PNG
}

// The save dialog's file types, from the window's filter.
function pickerTypes() {
  const parts = texts.window.saveFilter.split("|").filter(Boolean);
  const types = [];
  for (let i = 0; i + 1 < parts.length; i += 2) {
    const extensions = parts[i + 1].split(";").map((s) => s.trim().slice(1));
    types.push({ description: parts[i], accept: { [formatOf(`x${extensions[0]}`)]: extensions } });
  }
  return types;
}

async function save() {
  await busy;
  if (!doc.name) {
    await showMessage([texts.window.saveFailed]);
    return;
  }
  const { base, extension } = proposal(doc.name);
  const suggested = base + extension;
  try {
    if (window.showSaveFilePicker) {
      let handle;
      try {
        handle = await window.showSaveFilePicker({ suggestedName: suggested, types: pickerTypes() });
      } catch (error) {
        if (error?.name === "AbortError") return;  // cancelled
        throw error;
      }
      const mime = formatOf(handle.name);
      const pixels = mime && (await shownPixels());
      const blob = pixels ? await encode(pixels, mime) : null;
      if (!blob) throw new Error("no encoder");
      const writable = await handle.createWritable();
      await writable.write(blob);
      await writable.close();
      return;
    }
    const mime = formatOf(suggested);
    const pixels = mime && (await shownPixels());
    const blob = pixels ? await encode(pixels, mime) : null;
    if (!blob) throw new Error("no encoder");
    const link = Object.assign(document.createElement("a"), { href: URL.createObjectURL(blob), download: suggested });
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  } catch {
    await showMessage([texts.window.saveFailed]);
  }
}

// ---- start ---------------------------------------------------------------

const openInput = $("open-input");
openInput.accept = kOpenExtensions.join(",");
openInput.addEventListener("change", () => { if (openInput.files[0]) openFile(openInput.files[0]); });
view.addEventListener("dragover", (e) => { e.preventDefault(); e.dataTransfer.dropEffect = "copy"; });
view.addEventListener("drop", (e) => {
  e.preventDefault();
  const file = e.dataTransfer.files[0];
  if (file) openFile(file);
});
document.addEventListener("keydown", onKeyDown);
// the view is painted again for what comes into it
view.addEventListener("scroll", () => paintView(), { passive: true });
new ResizeObserver(() => paintView()).observe(view);
buildMenus();
setTitle();
setPrompt(idle);
setScrollRange(100, 100);
document.body.dataset.state = "ready";
// kept for use without the server (a secure context only: https or the loopback)
navigator.serviceWorker?.register("offline.js").catch(() => {});
// for the page's own tests and benchmarks: commands by id, as the menus send them
window.tracel = { runCommand, ids, idle: () => busy, coreReady, coreMemory: () => coreMemory, shownPixels };
