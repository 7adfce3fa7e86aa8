# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws every picture under a folder, on this machine's cores or on a Dask cluster.

    python3 -m tracel.batch SRC_DIR DST_DIR [--mode gray|mono] [--flatten]
                            [--scheduler ADDRESS] [--timeout SECONDS]
                            [--workers N] [--report FILE] [--quiet | --verbose]

Each picture becomes DST_DIR/<its folder under SRC_DIR>/sketch_<name>, named
as tracel-cli names it; two pictures whose drawings would have one name
(a.png and a.heic) are a failure for the second, as in tracel-cli. A picture
with transparency or a palette is written as decoded, with a warning, unless
--flatten puts it over white and draws it.

Without --scheduler the pictures are drawn on this machine by threads of
this process, with no network port and without starting Dask: the drawing
releases the GIL, so its threads (one per core this process may use, or
--workers) draw side by side. With --scheduler, on an existing Dask
cluster: every worker is checked before any work (the module imports,
SRC_DIR is readable and DST_DIR writable), and a worker that fails the check
stops the run, named.

DST_DIR is never read as input: a DST_DIR inside SRC_DIR is left out of the
search, and SRC_DIR inside (or equal to) DST_DIR is refused. DST_DIR keeps
the mode and --flatten its drawings were made with in DST_DIR/.tracel-batch;
a run with other settings into it is refused, and a run with the same
settings skips the drawings that exist, so a stopped run is finished by
running it again. Every file is written whole or not at all.

Exit status: 0 when every picture was drawn, written as decoded or skipped;
1 when any failed; 2 for a usage error; 3 when the cluster cannot be reached
or a worker fails its check; 130 when interrupted (Ctrl-C).
"""

import argparse
import dataclasses
import json
import logging
import os
import sys
import threading

log = logging.getLogger("tracel.batch")

# The extensions of pictures the decoders read, letter case ignored.
PICTURE_EXTENSIONS = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp", ".heic", ".heif", ".avif",
}

# The file in DST_DIR that keeps the settings its drawings were made with.
RECORD_NAME = ".tracel-batch"

EXIT_FAILED, EXIT_USAGE, EXIT_CLUSTER, EXIT_INTERRUPTED = 1, 2, 3, 130


class BatchError(Exception):
    """A run that cannot start: its one-line reason, and the exit status it gives."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


@dataclasses.dataclass
class Result:
    """What a run did: counts, and each failed picture with its reason."""

    drawn: int = 0
    written_as_decoded: int = 0  # pictures with transparency or a palette, without flatten
    skipped: int = 0
    failures: list = dataclasses.field(default_factory=list)  # [(path, reason)]

    def summary(self):
        decoded = f", {self.written_as_decoded} written as decoded" if self.written_as_decoded else ""
        return f"{self.drawn} drawn{decoded}, {self.skipped} skipped, {len(self.failures)} failed"


@dataclasses.dataclass
class Plan:
    jobs: list  # [(picture, drawing)] to draw
    skipped: int  # drawings that exist
    failures: list  # [(picture, reason)] refused before drawing


def inside(path, folder):
    """Whether `path` is `folder` or lies under it, links resolved."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


def find_pictures(src_dir, dst_dir):
    """(picture, folder of its drawing) under src_dir in a stable order, DST_DIR left out."""
    import tracel

    dst_real = os.path.realpath(dst_dir)
    for folder, subfolders, names in os.walk(src_dir):
        subfolders[:] = sorted(
            s for s in subfolders if os.path.realpath(os.path.join(folder, s)) != dst_real
        )
        relative = os.path.relpath(folder, src_dir)
        out_dir = dst_dir if relative == "." else os.path.join(dst_dir, relative)
        for name in sorted(names):
            if os.path.splitext(name)[1].lower() in PICTURE_EXTENSIONS:
                source = os.path.join(folder, name)
                yield source, tracel.drawing_path(source, out_dir)


def plan(src_dir, dst_dir):
    """What a run from src_dir into dst_dir draws, skips and refuses."""
    jobs, skipped, failures = [], 0, []
    owners = {}  # drawing -> the picture it is the drawing of
    for source, target in find_pictures(src_dir, dst_dir):
        owner = owners.setdefault(target, source)
        if owner != source:
            failures.append((source, f"'{target}' is already the output of '{owner}'"))
        elif os.path.lexists(target):
            skipped += 1
        else:
            jobs.append((source, target))
    return Plan(jobs, skipped, failures)


def check_folders(src_dir, dst_dir):
    """Absolute SRC_DIR and DST_DIR, so that every worker reads the same files."""
    src_dir, dst_dir = os.path.abspath(src_dir), os.path.abspath(dst_dir)
    if not os.path.isdir(src_dir):
        raise BatchError(f"{src_dir}: not a folder", EXIT_USAGE)
    if inside(src_dir, dst_dir):
        raise BatchError(
            f"{dst_dir}: DST_DIR is SRC_DIR or holds it, so drawings would be read as pictures; "
            "draw into a folder outside SRC_DIR or inside it", EXIT_USAGE)
    return src_dir, dst_dir


def settings_record(mode, flatten):
    return {"mode": mode, "flatten": bool(flatten)}


def read_record(dst_dir):
    """The settings DST_DIR's drawings were made with, or None when it has no record."""
    try:
        with open(os.path.join(dst_dir, RECORD_NAME), encoding="utf-8") as file:
            record = json.load(file)
        return settings_record(record["mode"], record["flatten"])
    except FileNotFoundError:
        return None
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise BatchError(f"{os.path.join(dst_dir, RECORD_NAME)}: unreadable ({error})", EXIT_USAGE)


def check_settings(dst_dir, record, wanted, plan_):
    """Refuses to skip drawings made with other settings, or whose settings are unknown."""
    def described(settings):
        return f"--mode {settings['mode']}" + (" --flatten" if settings["flatten"] else "")

    if record is not None and record != wanted:
        raise BatchError(
            f"{dst_dir}: holds drawings made with {described(record)}; draw with "
            f"{described(wanted)} into another folder", EXIT_USAGE)
    if record is None and plan_.skipped:
        raise BatchError(
            f"{dst_dir}: holds {plan_.skipped} drawings made without this runner, with settings "
            "it cannot tell; draw into another folder", EXIT_USAGE)


def start_record(dst_dir, settings):
    """Keeps the settings in DST_DIR (whole or not at all) as the run starts
    drawing; the record's new time stamp, in the file system's clock."""
    path = os.path.join(dst_dir, RECORD_NAME)
    staged = f"{path}.{os.getpid()}.tmp"
    try:
        with open(staged, "w", encoding="utf-8") as file:
            json.dump(settings, file)
            file.write("\n")
        os.replace(staged, path)
        return os.stat(path).st_mtime_ns
    except OSError as error:
        raise BatchError(f"{path}: {error.strerror}", EXIT_USAGE) from None


def failure_reason(error, source):
    """The reason a drawing failed, naming the file it concerns when that is not the picture."""
    import tracel

    reason = error.reason if isinstance(error, tracel.ImageError) else error.strerror or str(error)
    if error.filename is not None and os.fsdecode(error.filename) != source:
        return f"'{os.fsdecode(error.filename)}': {reason}"
    return reason


def share_of_cores(drawings_at_once):
    """The threads each of `drawings_at_once` drawings side by side may use:
    the cores this process may use, shared out. Each drawing on every core
    would have them all crowd each other (a third slower on 15 cores)."""
    return max(1, len(os.sched_getaffinity(0)) // max(1, drawings_at_once))


def draw_one(source, target, mode, flatten, started_ns=None, threads=None):
    """Runs on a worker: ("drawn" | "written as decoded" | "failed", source, reason or warning).

    `started_ns` is DST_DIR's record's time stamp at the start of the run: an
    output that appeared since is the work of a retried task's earlier
    attempt (its worker died after writing it). Without it, an output that
    exists is a failure. `threads` limits the threads the drawing uses."""
    from tracel import _tracel

    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        warning = _tracel.draw_file(source, target, mode, False, flatten, threads)
    except FileExistsError:
        if started_ns is not None and os.stat(target).st_mtime_ns >= started_ns:
            return ("drawn", source, "")
        return ("failed", source, f"'{target}' appeared while the run was drawing it")
    except OSError as error:  # tracel.ImageError included
        return ("failed", source, failure_reason(error, source))
    except MemoryError:
        return ("failed", source, "out of memory")
    except ValueError as error:
        return ("failed", source, str(error))
    return ("written as decoded", source, warning) if warning else ("drawn", source, "")


def draw_some(jobs, mode, flatten, started_ns):
    """Runs on a worker: draw_one's result for each (source, target) pair,
    the worker's cores shared among its threads."""
    from distributed import get_worker

    threads = share_of_cores(get_worker().nthreads)
    return [draw_one(source, target, mode, flatten, started_ns, threads) for source, target in jobs]


def check_worker(src_dir, dst_dir, version):
    """Runs on each worker before any work: None, or why it cannot draw this run.
    A worker without the module fails to load this function at all."""
    import tracel

    if tracel.__version__ != version:
        return f"has tracel {tracel.__version__}, not {version}"
    if not os.path.isdir(src_dir) or not os.access(src_dir, os.R_OK | os.X_OK):
        return f"cannot read {src_dir}"
    if not os.path.isdir(dst_dir) or not os.access(dst_dir, os.W_OK | os.X_OK):
        return f"cannot write into {dst_dir}"
    return None


def check_workers(client, src_dir, dst_dir, timeout):
    """Stops the run, naming the worker, when any worker cannot draw it."""
    import tracel

    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:  # a timeout, in the form this version of Dask gives
        raise BatchError(f"the cluster has no workers after {timeout:g} s", EXIT_CLUSTER) from None
    answers = client.run(check_worker, src_dir, dst_dir, tracel.__version__, on_error="return")
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            answer = f"cannot run the tracel module ({type(answer).__name__}: {answer})"
        if answer is not None:
            raise BatchError(f"worker {worker}: {answer}", EXIT_CLUSTER)


# Tasks per worker thread: each task draws a few files, since a task of one
# costs the scheduler about as much as a small drawing; several tasks per
# thread still even out threads that finish early.
TASKS_PER_THREAD = 4


def draw_on(client, jobs, mode, flatten, started_ns, show_progress):
    """Draws the jobs on the cluster; the list of (outcome, source, reason)."""
    slots = max(1, sum(client.nthreads().values()))
    size = max(1, -(-len(jobs) // (slots * TASKS_PER_THREAD)))
    tasks = [jobs[i:i + size] for i in range(0, len(jobs), size)]
    futures = client.map(
        draw_some, tasks, mode=mode, flatten=flatten, started_ns=started_ns,
        key=[f"tracel-draw-{i}" for i in range(len(tasks))], pure=False,
    )
    try:
        if show_progress and futures:
            from distributed import progress

            progress(futures)
        results = []
        for future, task in zip(futures, tasks):
            try:
                results.extend(future.result())
            except Exception as error:  # the task itself failed: its workers kept dying
                reason = f"{type(error).__name__}: {error}"
                results.extend(("failed", source, reason) for source, _ in task)
        return results
    finally:
        client.cancel(futures)


class Progress:
    """A line on a terminal that counts the pictures done, as Dask's bar does."""

    def __init__(self, total, stream):
        self.total, self.done, self.stream = total, 0, stream

    def step(self):
        self.done += 1
        filled = 40 * self.done // self.total
        self.stream.write(f"\r[{'#' * filled}{' ' * (40 - filled)}] {100 * self.done // self.total:3d}% "
                          f"{self.done}/{self.total}")
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def draw_here(jobs, mode, flatten, started_ns, workers, show_progress):
    """Draws the jobs on `workers` threads of this process, one picture at a
    time each; the list of (outcome, source, reason). On KeyboardInterrupt
    the threads finish the picture they are drawing (so every file is whole)
    and take no other, and it is raised once they have ended."""
    lock, stop, finished = threading.Lock(), threading.Event(), threading.Event()
    count = min(workers, len(jobs))
    threads = share_of_cores(count)
    remaining = iter(jobs)
    results = []
    running = [count]
    progress = Progress(len(jobs), sys.stderr) if show_progress else None

    def draw_until_done():
        while not stop.is_set():
            with lock:
                job = next(remaining, None)
            if job is None:
                return
            try:
                result = draw_one(*job, mode, flatten, started_ns, threads)
            except Exception as error:  # noqa: BLE001 (a fault of ours: the run goes on, and says it)
                result = ("failed", job[0], f"{type(error).__name__}: {error}")
            with lock:
                results.append(result)
                if progress is not None:
                    progress.step()

    def work():
        try:
            draw_until_done()
        finally:
            with lock:
                running[0] -= 1
                if running[0] == 0:
                    finished.set()

    drawers = [threading.Thread(target=work, name=f"tracel.batch-{i}", daemon=True) for i in range(count)]
    started = 0
    # Waited for on an event of ours: Python 3.11's Thread.join, interrupted,
    # takes the thread for ended while it still draws.
    try:
        for drawer in drawers:
            drawer.start()
            started += 1
        finished.wait()
    except KeyboardInterrupt:
        stop.set()
        with lock:  # threads that never started will not say they ended
            running[0] -= count - started
            if running[0] == 0:
                finished.set()
        while True:
            try:  # another Ctrl-C cuts no drawing short either
                finished.wait()
                break
            except KeyboardInterrupt:
                pass
        if progress is not None and progress.done < progress.total:
            sys.stderr.write("\n")
        raise
    for drawer in drawers:
        drawer.join()  # each has ended: this waits for nothing
    return results


def connect(address, timeout):
    from distributed import Client

    try:
        return Client(address, timeout=timeout)
    except (OSError, TimeoutError) as error:
        raise BatchError(
            f"cannot reach the scheduler at {address} within {timeout:g} s ({error})"
            if "imed out" not in str(error) else
            f"cannot reach the scheduler at {address} within {timeout:g} s", EXIT_CLUSTER) from None


def default_workers():
    return len(os.sched_getaffinity(0))


def run(src_dir, dst_dir, mode="gray", *, flatten=False, client=None, workers=None,
        scheduler=None, timeout=10.0, progress=False):
    """Draws every picture under `src_dir` into `dst_dir`; the run's Result.

    On `client`'s cluster, or on the scheduler at `scheduler`, or else on
    `workers` threads of this process (default: one per core this process
    may use). Raises BatchError for a run that cannot start, and
    KeyboardInterrupt as it comes, once the threads it started have ended
    or the client it opened is closed; every file is then whole or absent."""
    if mode not in ("gray", "mono"):
        raise ValueError(f'mode must be "gray" or "mono", not "{mode}"')
    src_dir, dst_dir = check_folders(src_dir, dst_dir)
    wanted = settings_record(mode, flatten)
    plan_ = plan(src_dir, dst_dir)
    check_settings(dst_dir, read_record(dst_dir), wanted, plan_)
    result = Result(skipped=plan_.skipped, failures=list(plan_.failures))
    if not plan_.jobs:
        return result  # nothing to draw: no cluster is started or reached
    try:
        os.makedirs(dst_dir, exist_ok=True)
    except OSError as error:
        raise BatchError(f"{dst_dir}: {error.strerror}", EXIT_USAGE) from None

    if client is None and scheduler is None:
        started_ns = start_record(dst_dir, wanted)
        outcomes = draw_here(plan_.jobs, mode, flatten, started_ns, workers or default_workers(), progress)
    else:
        owned = connect(scheduler, timeout) if client is None else None  # the caller's stays open
        client = client or owned
        try:
            check_workers(client, src_dir, dst_dir, timeout)
            started_ns = start_record(dst_dir, wanted)
            outcomes = draw_on(client, plan_.jobs, mode, flatten, started_ns, progress)
        finally:
            if owned is not None:
                quietly_close(owned)

    for outcome, source, reason in outcomes:
        if outcome == "failed":
            result.failures.append((source, reason))
        elif outcome == "written as decoded":
            result.written_as_decoded += 1
            log.warning("%s: warning: %s", source, reason)
        else:
            result.drawn += 1
            log.info("%s: drawn", source)
    result.failures.sort()
    return result


def quietly_close(client):
    """Closes the client the run opened; what Dask says while it goes is not the user's concern."""
    distributed_log = logging.getLogger("distributed")
    level = distributed_log.level
    if not log.isEnabledFor(logging.DEBUG):
        distributed_log.setLevel(logging.CRITICAL)
    try:
        client.close()
    finally:
        distributed_log.setLevel(level)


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
        "--timeout", type=float, metavar="SECONDS", default=10.0,
        help="how long to wait for the scheduler and its first worker (default 10)",
    )
    parser.add_argument(
        "--workers", type=int, metavar="N", default=default_workers(),
        help="drawings at once on this machine (default: the cores this process may use)",
    )
    parser.add_argument(
        "--report", metavar="FILE",
        help="write each failure to FILE as a JSON line {\"path\": ..., \"reason\": ...}",
    )
    loudness = parser.add_mutually_exclusive_group()
    loudness.add_argument("-q", "--quiet", action="store_true",
                          help="print failures only: no progress, warnings or summary")
    loudness.add_argument("-v", "--verbose", action="store_true",
                          help="also name each picture drawn, and show Dask's own messages")
    arguments = parser.parse_args(argv)
    if arguments.workers < 1:
        parser.error("--workers takes a whole number from 1")
    if not arguments.timeout > 0:
        parser.error("--timeout takes a number of seconds above 0")
    return arguments


def set_up_logging(arguments):
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("tracel.batch: %(message)s"))
    log.addHandler(handler)
    log.propagate = False
    log.setLevel(logging.ERROR if arguments.quiet else
                 logging.INFO if arguments.verbose else logging.WARNING)
    # Dask's own messages (workers joining, connections closing) only when asked for.
    logging.getLogger("distributed").setLevel(logging.INFO if arguments.verbose else logging.ERROR)
    # A future Dask left unread as its client closed ("Future exception was never
    # retrieved") is asyncio's housekeeping, not a reason the user must read.
    logging.getLogger("asyncio").setLevel(logging.ERROR if arguments.verbose else logging.CRITICAL)


def write_report(path, failures):
    with open(path, "w", encoding="utf-8") as file:
        for source, reason in failures:
            file.write(json.dumps({"path": source, "reason": reason}) + "\n")


def main(argv=None):
    """python3 -m tracel.batch with `argv` (default: the command line's); the exit status."""
    arguments = parse_arguments(argv)
    set_up_logging(arguments)
    try:
        result = run(
            arguments.src_dir, arguments.dst_dir, arguments.mode, flatten=arguments.flatten,
            workers=arguments.workers, scheduler=arguments.scheduler, timeout=arguments.timeout,
            progress=sys.stderr.isatty() and not arguments.quiet,
        )
    except BatchError as error:
        log.error("%s", error)
        return error.status
    except KeyboardInterrupt:
        log.error("interrupted; every drawing written is whole, and running again finishes the rest")
        return EXIT_INTERRUPTED
    for source, reason in result.failures:
        log.error("%s: %s", source, reason)
    if arguments.report:
        try:
            write_report(arguments.report, result.failures)
        except OSError as error:
            log.error("%s: %s", arguments.report, error.strerror)
            return EXIT_FAILED
    if not arguments.quiet:
        print(result.summary())
    return EXIT_FAILED if result.failures else 0


if __name__ == "__main__":
    sys.exit(main())
