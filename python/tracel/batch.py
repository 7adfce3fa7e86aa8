"""Draws every picture under a folder on a Dask cluster.

    python3 -m tracel.batch SRC_DIR DST_DIR [--mode gray|mono] [--flatten]
                            [--scheduler ADDRESS] [--workers N]

Each picture becomes DST_DIR/<its folder under SRC_DIR>/sketch_<name>, named
as tracel-cli names it. Without --scheduler a local cluster of worker
processes runs on this machine (loopback only); with one, an existing cluster
whose workers have the tracel module installed. Outputs that exist are
skipped, so a run that was stopped is finished by running it again. Every
file is written whole or not at all, so a worker that dies leaves nothing
half-written and Dask gives its files to another. A file that fails is
reported with its reason and the others go on. Exit status: 0 when every
picture was drawn or skipped, 1 when any failed, 2 for a usage error.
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


def draw_one(source, target, mode, flatten):
    """Runs on a worker: ("drawn" or "failed", source, reason)."""
    import tracel

    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        tracel.draw_file(source, target, mode, overwrite=False, flatten=flatten)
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


def run(client, jobs, mode, flatten, show_progress):
    """Draws the jobs on the cluster; the list of (outcome, source, reason)."""
    from distributed import as_completed, progress

    futures = [
        client.submit(draw_one, source, target, mode, flatten, key=f"tracel-draw-{i}", pure=False)
        for i, (source, target) in enumerate(jobs)
    ]
    if show_progress and futures:
        progress(futures)
    results = []
    for future, (source, _) in zip(futures, jobs):
        try:
            results.append(future.result())
        except Exception as error:  # the task itself failed: its workers kept dying
            results.append(("failed", source, f"{type(error).__name__}: {error}"))
    return results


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
        "--workers", type=int, metavar="N", default=os.cpu_count() or 1,
        help="worker processes of the local cluster (default: the number of cores)",
    )
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.src_dir):
        parser.error(f"{arguments.src_dir}: not a folder")
    if arguments.workers < 1:
        parser.error("--workers takes a whole number from 1")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    from distributed import Client, LocalCluster

    jobs, done = find_jobs(arguments.src_dir, arguments.dst_dir)
    if arguments.scheduler:
        client = Client(arguments.scheduler)
        cluster = None
    else:
        # One thread per process: the drawing runs its own threads inside.
        cluster = LocalCluster(
            n_workers=arguments.workers, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None,
        )
        client = Client(cluster)
    try:
        results = run(client, jobs, arguments.mode, arguments.flatten, sys.stderr.isatty())
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    failed = [(source, reason) for outcome, source, reason in results if outcome == "failed"]
    for source, reason in failed:
        print(f"tracel.batch: {source}: {reason}", file=sys.stderr)
    drawn = len(results) - len(failed)
    print(f"{drawn} drawn, {len(done)} skipped, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
