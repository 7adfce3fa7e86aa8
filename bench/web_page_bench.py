#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in headless Chromium, from a photo chosen to its drawing shown.

  bench/web_page_bench.py PHOTO [REPETITIONS]

Builds nothing: run after scripts/web --build-only (or a release build). Prints
the median seconds, for comparison with bench_window's open_ms on the same
photo (bench/make_photo 6000 4000 PHOTO makes a 24-megapixel one), the
medians of the page's own measures of its steps, and the peak resident
memory of each kind of Chromium process (the tab is its renderer).
"""
import os
import statistics
import sys
import time
import unittest
from pathlib import Path

root = Path(__file__).resolve().parents[1]
os.environ.setdefault("TRACEL_CLI", str(root / "build/release/cli/tracel-cli"))
os.environ.setdefault("TRACEL_WEB_SITE", str(root / "build/release/web/site"))
os.environ.setdefault("TRACEL_SAMPLES", str(root / "samples"))
sys.path.insert(0, str(root / "tests/web"))
import page_test  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

def chromium_peaks(ancestor):
    """The peak resident memory (VmHWM, MiB) of each Chromium process under
    `ancestor`, by its --type (the browser itself as "browser")."""
    parents, kinds = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            # Chromium rewrites its title: the arguments may come as one string
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").split()
        except OSError:
            continue
        parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
        kind = next((a.decode()[7:] for a in cmdline if a.startswith(b"--type=")), "browser")
        kinds[int(entry.name)] = kind
    peaks = {}
    for pid, kind in kinds.items():
        up = pid
        while up in parents and up != ancestor:
            up = parents[up]
        if up != ancestor:
            continue
        try:
            status = (Path("/proc") / str(pid) / "status").read_text()
        except OSError:
            continue
        hwm = next((int(line.split()[1]) for line in status.splitlines() if line.startswith("VmHWM")), 0)
        peaks[kind] = max(peaks.get(kind, 0), hwm // 1024)
    return peaks


PHOTO = Path(sys.argv[1]).resolve()
REPETITIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


class OpenToShown(page_test.PageTest):
    def test_open_to_shown(self):
        seconds = []
        steps = {}
        for _ in range(REPETITIONS):
            self.driver.get(self.url)
            self.wait_for(lambda: self.state() == "ready")
            start = time.monotonic()
            self.driver.find_element(By.ID, "open-input").send_keys(str(PHOTO))
            self.assertEqual(self.wait_until_settled(), "drawn")
            seconds.append(time.monotonic() - start)
            # the page's own measures of its steps (decode, draw and its parts, show)
            for name, ms in self.js("return performance.getEntriesByType('measure')"
                                    ".map((m) => [m.name, m.duration])"):
                steps.setdefault(name, []).append(ms)
        print(f"{PHOTO.name}: open to shown {statistics.median(seconds):.3f} s "
              f"(median of {len(seconds)}: {', '.join(f'{s:.2f}' for s in seconds)})")
        for name, values in steps.items():
            print(f"  {name}: {statistics.median(values):.0f} ms")
        # the tab (its page and workers) lives in the renderer
        peaks = chromium_peaks(self.driver.service.process.pid)
        print("peak resident memory, MiB: " + ", ".join(f"{k} {v}" for k, v in sorted(peaks.items())))


unittest.main(argv=[sys.argv[0]])
