#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the built page on 127.0.0.1 only.

  web/serve.py SITE [--port N] [--no-isolation]

With the two headers that make the page cross-origin isolated, unless
--no-isolation; --port 0 takes a free port. The address is printed on the
first line of standard output once the server listens.
"""
import argparse
import functools
import http.server
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    isolated = True
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".mjs": "text/javascript",
        ".js": "text/javascript",
        ".wasm": "application/wasm",
        ".json": "application/json",
    }

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("--port", type=int, default=8480)
    parser.add_argument("--no-isolation", action="store_true")
    options = parser.parse_args()
    handler = type("Handler", (PageHandler,), {"isolated": not options.no_isolation})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", options.port), functools.partial(handler, directory=options.site))
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
