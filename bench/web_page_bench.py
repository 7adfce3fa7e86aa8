#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in headless Chromium, from a photo chosen to its drawing shown.

  bench/web_page_bench.py PHOTO [REPETITIONS] [--site SITE] [--build threads|one]

Builds nothing: run after scripts/web --build-only (or a release build). For
each build of the core (the threaded one on the cross-origin isolated page,
the one-thread one on a page that is not), in a browser of its own:
- the tab's memory: its renderer's resident memory before and at its peak
  over the first open of PHOTO and over a second open of it in the same page
  (the core's memory is kept and reused, so the second should need no more),
  and the peak within each of the page's steps (resident memory sampled every
  few milliseconds against the steps' times), with the peaks of the
  browser's other processes;
- open to shown: the median of REPETITIONS more opens of PHOTO in that page,
  as the page measures it (from the file taken to the first frame painted
  after the picture was given to the canvas) and from the file chooser's
  answer to the state "drawn" as this script sees it, with the medians of
  the page's own measures of its steps.
Compare with bench_window's open_ms on the same photo and cores
(TRACEL_BENCH_JPEG=PHOTO taskset -c CORES build/release/bench/bench_window
--benchmark_filter=OpenToShown); bench/make_photo 6000 4000 PHOTO makes a
24-megapixel photo.
"""
import argparse
import os
import statistics
import sys
import threading
import time
import unittest
from pathlib import Path

root = Path(__file__).resolve().parents[1]
parser = argparse.ArgumentParser()
parser.add_argument("photo", type=Path)
parser.add_argument("repetitions", type=int, nargs="?", default=5)
parser.add_argument("--site", default=str(root / "build/release/web/site"))
parser.add_argument("--build", choices=["threads", "one"], action="append")
options = parser.parse_args()
os.environ.setdefault("TRACEL_CLI", str(root / "build/release/cli/tracel-cli"))
os.environ["TRACEL_WEB_SITE"] = options.site
os.environ.setdefault("TRACEL_SAMPLES", str(root / "samples"))
sys.path.insert(0, str(root / "tests/web"))
import page_test  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PHOTO = options.photo.resolve()


def chromium_processes(ancestor):
    """{pid: kind} of the Chromium processes under `ancestor`, by their
    --type (the browser itself as "browser")."""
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
        kinds[int(entry.name)] = next(
            (a.decode()[7:] for a in cmdline if a.startswith(b"--type=")), "browser")
    found = {}
    for pid, kind in kinds.items():
        up = pid
        while up in parents and up != ancestor:
            up = parents[up]
        if up == ancestor:
            found[pid] = kind
    return found


def status_mib(pid, field):
    try:
        status = (Path("/proc") / str(pid) / "status").read_text()
    except OSError:
        return 0
    return next((int(line.split()[1]) for line in status.splitlines() if line.startswith(field)), 0) / 1024


def reset_peaks(pids):
    """Starts each process's peak resident memory (VmHWM) afresh; False where
    the kernel does not let us."""
    ok = True
    for pid in pids:
        try:
            (Path("/proc") / str(pid) / "clear_refs").write_text("5")
        except OSError:
            ok = False
    return ok


class Sampler:
    """The renderers' resident memory every few milliseconds. The browser
    runs more renderers than the tab's (a blank one of its own among them):
    the tab's is the one whose memory rises most over the open."""

    def __init__(self, pids):
        self.pids, self.samples, self.running = pids, [], True
        self.before = {p: status_mib(p, "VmRSS") for p in pids}
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            self.samples.append((time.time() * 1e3, {p: status_mib(p, "VmRSS") for p in self.pids}))
            time.sleep(0.002)

    def stop(self):
        """The tab's renderer: its MiB before the open, and (epoch ms, MiB)."""
        self.running = False
        self.thread.join()
        tab = max(self.pids, key=lambda p: max(m[p] for _, m in self.samples) - self.before[p])
        return tab, self.before[tab], [(t, m[tab]) for t, m in self.samples]


def peak_within(samples, start, end):
    inside = [mib for t, mib in samples if start <= t <= end]
    return max(inside) if inside else None


class Build(page_test.PageTest):
    label = None

    def open_photo(self):
        self.forget_state()
        self.js("document.getElementById('open-input').value = ''")
        start = time.monotonic()
        self.driver.find_element(By.ID, "open-input").send_keys(str(PHOTO))
        state = self.wait_until_settled(poll=0.005)
        seconds = time.monotonic() - start
        self.assertEqual(state, "drawn")
        # the page measures its open to the frame painted after the state is set
        self.wait_for(lambda: self.js("return performance.getEntriesByName('open to shown').length > 0"),
                      poll=0.005)
        return seconds

    def page_measures(self):
        # the page's measures since the last open, then forgotten
        entries = self.js("const m = performance.getEntriesByType('measure')"
                          ".map((e) => [e.name, e.startTime + performance.timeOrigin, e.duration]);"
                          "performance.clearMeasures(); return m;")
        return [(name, start, duration) for name, start, duration in entries]

    def renderers(self):
        found = chromium_processes(self.driver.service.process.pid)
        return [pid for pid, kind in found.items() if kind == "renderer"], found

    def test_memory_and_open_to_shown(self):
        self.js("return window.tracel.coreReady ?? null")  # the core loaded, where the page says
        renderers, every = self.renderers()
        peaks = {}
        for open_number in (1, 2):
            self.page_measures()
            resettable = reset_peaks(every)
            sampler = Sampler(renderers)
            self.open_photo()
            tab, resting, samples = sampler.stop()
            measures = self.page_measures()
            by_kind = {}
            for pid, kind in every.items():
                kind = "tab" if pid == tab else kind
                by_kind[kind] = max(by_kind.get(kind, 0), status_mib(pid, "VmHWM"))
            peaks[open_number] = (by_kind, resettable, samples, measures, resting)
        memory = self.js("return window.tracel.coreMemory ? window.tracel.coreMemory() : null")

        seconds, shown, steps = [], [], {}
        for _ in range(options.repetitions):
            seconds.append(self.open_photo())
            for name, _start, duration in self.page_measures():
                steps.setdefault(name, []).append(duration)
        print(f"\n== {self.label}, {PHOTO.name} ==")
        for open_number, (by_kind, resettable, samples, measures, resting) in peaks.items():
            note = "" if resettable or open_number == 1 else " (peaks could not be reset: since the first)"
            print(f"open {open_number}: the tab's renderer {resting:.0f} MiB before, peak "
                  f"{max(m for _, m in samples):.0f} (sampled); peak resident MiB{note}: " +
                  ", ".join(f"{k} {v:.0f}" for k, v in sorted(by_kind.items())))
            for name, start, duration in measures:
                within = peak_within(samples, start, start + duration)
                if within is not None:
                    print(f"  {name}: {duration:.0f} ms, the tab's peak {within:.0f} MiB")
        if memory is not None:
            print(f"the core's memory after two opens: {memory / 2**20:.0f} MiB")
        print(f"open to shown (as seen from here): {statistics.median(seconds):.3f} s "
              f"(median of {len(seconds)}: {', '.join(f'{s:.2f}' for s in seconds)})")
        for name, values in steps.items():
            print(f"  {name}: {statistics.median(values):.0f} ms")


class Threads(Build):
    isolated, label = True, "threaded build (cross-origin isolated page)"


class OneThread(Build):
    isolated, label = False, "one-thread build (page not isolated)"


builds = options.build or ["threads", "one"]
suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(
    {"threads": Threads, "one": OneThread}[b]) for b in builds)
result = unittest.TextTestRunner(verbosity=0).run(suite)
sys.exit(0 if result.wasSuccessful() else 1)
