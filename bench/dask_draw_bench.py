#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tracel.dask.draw of a 96-megapixel photo in 2000 x 2000 blocks against
tracel.draw of the whole array, on this machine:

  bench/dask_draw_bench.py [ROUNDS] [BUILD]

BUILD is the release build folder (default build/release; it needs the
module and make_photo). The photo, a detailed 12000 x 8000 JPEG from
make_photo, is made once and kept in BUILD/bench-data/python. Before timing,
the Dask drawing is compared with the whole one, byte for byte, in both
modes. Then ROUNDS (default 7) alternating rounds of: tracel.draw, the Dask
drawing on Dask's threaded scheduler, and on a distributed cluster of
threads inside this process (what tracel.batch starts on this machine; its
start is not timed) whose memory holds the blocks, as a cluster's input is,
the drawing's blocks left in its memory as tracel.draw leaves its array;
then the same gathered into one NumPy array (Dask's copy of every block
into one, on one thread: shown, not bounded). The threaded scheduler's
figure includes that copy. Prints the medians, the ratios against the
limit of 2 and the load average, since the machine may be shared.
"""
import os
import statistics
import subprocess
import sys
import time
import warnings
from pathlib import Path

root = Path(__file__).resolve().parents[1]
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
BUILD = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "build/release"
sys.path.insert(0, str(BUILD / "python"))

import dask.array as da  # noqa: E402
import distributed  # noqa: E402
import numpy as np  # noqa: E402

import tracel  # noqa: E402
import tracel.dask  # noqa: E402

WIDTH, HEIGHT, BLOCK, LIMIT = 12000, 8000, 2000, 2.0
# The threaded scheduler is timed beside the cluster on purpose.
warnings.filterwarnings("ignore", message="Running on a single-machine scheduler")


def photo():
    path = BUILD / "bench-data/python" / f"photo-{WIDTH}x{HEIGHT}.jpg"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        part = path.with_suffix(".part")
        subprocess.run([str(BUILD / "bench/make_photo"), str(WIDTH), str(HEIGHT), str(part)], check=True,
                       stdout=subprocess.DEVNULL)
        part.rename(path)
    return tracel.read(path)


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def on_cluster(client, baseline, work):
    """Runs `work` on the cluster, then waits until the cluster has forgotten
    its tasks: a result it still held would be handed back at once."""
    work()
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) > baseline:
        time.sleep(0.01)


def main():
    picture = photo()
    blocks = da.from_array(picture, chunks=(BLOCK, BLOCK, 3))
    for mode in ("gray", "mono"):
        if not np.array_equal(tracel.dask.draw(blocks, mode).compute(scheduler="threads"),
                              tracel.draw(picture, mode)):
            sys.exit(f"dask_draw_bench: tracel.dask.draw differs from tracel.draw in mode {mode}")
    with distributed.Client(processes=False, dashboard_address=None) as client:
        held = client.persist(blocks)  # the blocks in the cluster's memory, as a cluster's input is
        distributed.wait(held)
        baseline = client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))
        runs = {
            "tracel.draw": ("tracel.draw", lambda: tracel.draw(picture)),
            "threads": ("tracel.dask.draw, threads", lambda: tracel.dask.draw(blocks).compute(scheduler="threads")),
            "cluster": ("tracel.dask.draw, cluster", lambda: on_cluster(
                client, baseline, lambda: distributed.wait(client.persist(tracel.dask.draw(held))))),
            "gathered": ("  and gathered into one array", lambda: on_cluster(
                client, baseline, lambda: client.compute(tracel.dask.draw(held)).result())),
        }
        times = {name: [] for name in runs}
        for _, work in runs.values():  # warm: first allocations, the cluster's first graph
            work()
        loads = []
        for _ in range(ROUNDS):
            loads.append(os.getloadavg()[0])
            for name, (_, work) in runs.items():
                times[name].append(seconds(work))
    whole = statistics.median(times["tracel.draw"])
    print(f"{WIDTH}x{HEIGHT} photo in {BLOCK}x{BLOCK} blocks, {os.cpu_count()} cores, {ROUNDS} alternating "
          f"rounds, load average {min(loads):.0f} to {max(loads):.0f}")
    print(f"{'drawing':<30} {'median s':>9} {'ratio':>7} {'limit':>6}")
    met = True
    for name, (label, _) in runs.items():
        median = statistics.median(times[name])
        if name == "tracel.draw":
            print(f"{label:<30} {median:>9.3f}")
            continue
        bounded = name != "gathered"  # Dask's own copy of every block into one: shown
        met = met and (not bounded or median / whole <= LIMIT)
        print(f"{label:<30} {median:>9.3f} {median / whole:>7.2f} "
              + (f"{LIMIT:>6.1f}{'' if median / whole <= LIMIT else '  over'}" if bounded else ""))
    print(f"tracel.dask.draw within {LIMIT:.0f}x of tracel.draw: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
