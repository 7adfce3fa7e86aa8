// SPDX-License-Identifier: GPL-3.0-or-later
// The page's service worker: every file of the page is kept once loaded, so
// the page opens again without its server. The network comes first, so a
// served update is taken as soon as there is one.
const kCache = "tracel-page";
const kFiles = ["./", "index.html", "style.css", "app.js", "picture_header.js", "encoders.js",
                "worker.js", "tracel-core.mjs", "tracel-core.wasm", "tracel-core-threads.mjs",
                "tracel-core-threads.wasm", "tracel-core-threads.worker.js", "texts.json", "tracel.svg"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
