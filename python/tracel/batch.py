# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws every picture under a folder on a Dask cluster.

    python3 -m tracel.batch SRC_DIR DST_DIR [--mode gray|mono] [--flatten]
                            [--scheduler ADDRESS] [--workers N]

Each picture becomes DST_DIR/<its folder under SRC_DIR>/sketch_<name>, named
as tracel-cli names it. Without --scheduler a local cluster of worker
processes runs on this machine (loopback only), one per core this process may
use, each drawing a file at a time on one thread; with one, an existing
cluster whose workers have the tracel module installed. Each task draws a few
files. Outputs that exist are skipped, so a run that was stopped is finished
by running it again. Every file is written whole or not at all, so a worker
that dies leaves nothing half-written and Dask gives its files to another. A
file that fails is reported with its reason and the others go on. Exit
status: 0 when every picture was drawn or skipped, 1 when any failed, 2 for a
usage error.
"""

import argparse
import os
import sys

# The extensions of pictures the decoders read, letter case ignored.
PICTURE_EXTENSIONS = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp", ".heic", ".heif", ".avif",
}


def find_jobs(src_dir, dst_dir):
    """(picture, drawing) pairs under src_dir in a stable order, and the pairs already drawn."""
    import tracel

    jobs, done = [], []
    for folder, subfolders, names in os.walk(src_dir):
        subfolders.sort()
        relative = os.path.relpath(folder, src_dir)
        out_dir = dst_dir if relative == "." else os.path.join(dst_dir, relative)
        for name in sorted(names):
            if os.path.splitext(name)[1].lower() not in PICTURE_EXTENSIONS:
                continue
            source = os.path.join(folder, name)
            target = tracel.drawing_path(source, out_dir)
            (done if os.path.lexists(target) else jobs).append((source, target))
    return jobs, done


def draw_one(source, target, mode, flatten, threads=None):
    """Runs on a worker: ("drawn", "written as decoded" or "failed", source,
    reason). `threads`, when given, is the most threads each drawing in the
    worker's process uses."""
    import warnings

    import tracel

    if threads is not None:
        tracel.set_threads(threads)
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", tracel.NotDrawnWarning)
            tracel.draw_file(source, target, mode, overwrite=False, flatten=flatten)
        for warning in caught:
            if issubclass(warning.category, tracel.NotDrawnWarning):
                # draw_file's text is "SOURCE: reason", in tracel-cli's words.
                return ("written as decoded", source, str(warning.message)[len(source) + 2:])
    except FileExistsError:
        # A retried task whose first attempt finished the file before its worker died.
        pass
    except tracel.ImageError as error:
        return ("failed", source, error.reason)
    except OSError as error:
        return ("failed", source, f"{error.filename}: {error.strerror}")
    except (ValueError, MemoryError) as error:
        return ("failed", source, str(error) or "out of memory")
    return ("drawn", source, "")


def draw_some(jobs, mode, flatten, threads):
    """Runs on a worker: draw_one's result for each (source, target) pair."""
    return [draw_one(source, target, mode, flatten, threads) for source, target in jobs]


# Tasks per worker thread: each task draws a few files, since a task of one
# costs the scheduler about as much as a small drawing; several tasks per
# thread still even out threads that finish early.
TASKS_PER_THREAD = 4


def run(client, jobs, mode, flatten, show_progress, threads=None):
    """Draws the jobs on the cluster; the list of (outcome, source, reason)."""
    from distributed import progress

    slots = max(1, sum(client.nthreads().values()))
    size = max(1, -(-len(jobs) // (slots * TASKS_PER_THREAD)))
    tasks = [jobs[i:i + size] for i in range(0, len(jobs), size)]
    futures = [
        client.submit(draw_some, task, mode, flatten, threads, key=f"tracel-draw-{i}", pure=False)
        for i, task in enumerate(tasks)
    ]
    if show_progress and futures:
        progress(futures)
    results = []
    for future, task in zip(futures, tasks):
        try:
            results.extend(future.result())
        except Exception as error:  # the task itself failed: its workers kept dying
            reason = f"{type(error).__name__}: {error}"
            results.extend(("failed", source, reason) for source, _ in task)
    return results


def start_fork_server():
    """Starts the server that local workers fork from: it imports Dask and the
    module while this process imports Dask too, rather than after."""
    import multiprocessing.forkserver

    multiprocessing.forkserver.set_forkserver_preload(["distributed", "tracel"])
    multiprocessing.forkserver.ensure_running()


def start_local_cluster(workers):
    """A cluster of `workers` single-threaded processes on the loopback."""
    import dask
    from distributed import LocalCluster

    # Workers forked from a server that has imported Dask once start in a
    # fraction of the time that fresh interpreters take.
    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"})
    return LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None,
    )


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m tracel.batch",
        description="Draws every picture under SRC_DIR into DST_DIR on a Dask cluster.",
    )
    parser.add_argument("src_dir", metavar="SRC_DIR")
    parser.add_argument("dst_dir", metavar="DST_DIR")
    parser.add_argument("-m", "--mode", choices=["gray", "mono"], default="gray")
    parser.add_argument(
        "--flatten", action="store_true",
        help="draw pictures with transparency or a palette too, put over white",
    )
    parser.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster's scheduler")
    parser.add_argument(
        "--workers", type=int, metavar="N", default=len(os.sched_getaffinity(0)),
        help="worker processes of the local cluster (default: the cores this process may use)",
    )
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.src_dir):
        parser.error(f"{arguments.src_dir}: not a folder")
    if arguments.workers < 1:
        parser.error("--workers takes a whole number from 1")
    return arguments


def draw_all(arguments, jobs):
    """Draws the jobs on the cluster the arguments name, or on a local one."""
    if not arguments.scheduler:
        start_fork_server()
    from distributed import Client

    threads = None
    if arguments.scheduler:
        client = Client(arguments.scheduler)
        cluster = None
    else:
        cluster = start_local_cluster(arguments.workers)
        client = Client(cluster)
        # A file at a time in each of as many processes as cores: each drawing
        # keeps to one thread rather than all of them competing for every core.
        threads = 1
    try:
        return run(client, jobs, arguments.mode, arguments.flatten, sys.stderr.isatty(), threads)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv=None):
    arguments = parse_arguments(argv)
    jobs, done = find_jobs(arguments.src_dir, arguments.dst_dir)
    # With nothing left to draw, no cluster is started or reached.
    results = draw_all(arguments, jobs) if jobs else []

    failed = [(source, reason) for outcome, source, reason in results if outcome == "failed"]
    for outcome, source, reason in results:
        if outcome == "written as decoded":
            print(f"tracel.batch: {source}: warning: {reason}", file=sys.stderr)
    for source, reason in failed:
        print(f"tracel.batch: {source}: {reason}", file=sys.stderr)
    drawn = len(results) - len(failed)
    print(f"{drawn} drawn, {len(done)} skipped, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
