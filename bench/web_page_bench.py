#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in headless Chromium, from a photo chosen to its drawing shown.

  bench/web_page_bench.py PHOTO [REPETITIONS]

Builds nothing: run after scripts/web --build-only (or a release build). Prints
the median seconds, for comparison with bench_window's open_ms on the same
photo (bench/make_photo 6000 4000 PHOTO makes a 24-megapixel one).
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

PHOTO = Path(sys.argv[1]).resolve()
REPETITIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


class OpenToShown(page_test.PageTest):
    def test_open_to_shown(self):
        seconds = []
        for _ in range(REPETITIONS):
            self.driver.get(self.url)
            self.wait_for(lambda: self.state() == "ready")
            start = time.monotonic()
            self.driver.find_element(By.ID, "open-input").send_keys(str(PHOTO))
            self.assertEqual(self.wait_until_settled(), "drawn")
            seconds.append(time.monotonic() - start)
        print(f"{PHOTO.name}: open to shown {statistics.median(seconds):.3f} s "
              f"(median of {len(seconds)}: {', '.join(f'{s:.2f}' for s in seconds)})")


unittest.main(argv=[sys.argv[0]])
