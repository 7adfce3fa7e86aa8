# SPDX-License-Identifier: GPL-3.0-or-later
"""python3 -m tracel.batch on a local cluster of two worker processes."""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import tracel
import tracel.batch
from conftest import SAMPLES, tiled

distributed = pytest.importorskip("distributed")

TIMEOUT = 240  # seconds for a whole run; a cluster's start is slow under the sanitizers


def batch(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "tracel.batch", *map(str, arguments)],
        capture_output=True, text=True, timeout=TIMEOUT,
    )


def make_pictures(folder, photo, count, height, width):
    """`count` different pictures in two folders, PNG and JPEG; their paths."""
    paths = []
    for i in range(count):
        sub = folder / ("a" if i % 2 else "b") / ("deep" if i % 3 == 0 else "")
        sub.mkdir(parents=True, exist_ok=True)
        path = sub / f"p{i:02}.{'png' if i % 4 else 'jpg'}"
        tracel.write(path, tiled(np.roll(photo, 23 * i, axis=1), height, width))
        paths.append(path)
    return paths


def drawings(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.name != tracel.batch.RECORD_NAME)


@pytest.fixture
def pictures(tmp_path, photo):
    source = tmp_path / "src"
    paths = make_pictures(source, photo, 28, 37, 53)
    (source / "a" / "cut.png").write_bytes((SAMPLES / "chelsea.png").read_bytes()[:5000])
    (source / "b" / "words.jpg").write_text("not a picture\n")
    (source / "b" / "notes.txt").write_text("not a picture, and not taken for one\n")
    return source, paths


def test_a_run_draws_every_picture_reports_failures_and_a_rerun_skips(pictures, tmp_path, cli_drawing):
    source, paths = pictures
    target = tmp_path / "dst"
    first = batch(source, target, "--workers", 2, "--mode", "mono")
    assert first.returncode == 1, first.stderr
    assert first.stdout.splitlines()[-1] == "28 drawn, 0 skipped, 2 failed"
    failures = [line for line in first.stderr.splitlines() if line.startswith("tracel.batch: ")]
    expected = []
    for bad, error in [("a/cut.png", tracel.DamagedImageError), ("b/words.jpg", tracel.NotAnImageError)]:
        with pytest.raises(error) as raised:
            tracel.read(source / bad)
        expected.append(f"tracel.batch: {source / bad}: {raised.value.reason}")
    assert sorted(failures) == expected
    outputs = drawings(target)
    assert outputs == sorted(target / p.relative_to(source).parent / f"sketch_{p.name}" for p in paths)
    for path in paths:
        out = target / path.relative_to(source).parent / f"sketch_{path.name}"
        if path.suffix == ".png":
            np.testing.assert_array_equal(tracel.read(out)[..., 0], cli_drawing(path, "mono"))
        else:  # the same drawing, through JPEG
            assert tracel.read(out).shape[:2] == tracel.read(path).shape[:2]
    stamps = {p: p.stat().st_mtime_ns for p in outputs}

    second = batch(source, target, "--workers", 2, "--mode", "mono")
    assert second.returncode == 1, second.stderr
    assert second.stdout.splitlines()[-1] == "0 drawn, 28 skipped, 2 failed"
    assert {p: p.stat().st_mtime_ns for p in drawings(target)} == stamps


def test_usage_errors_exit_2(tmp_path):
    assert batch(tmp_path / "missing", tmp_path / "dst").returncode == 2
    assert batch(tmp_path, tmp_path / "dst", "--mode", "colour").returncode == 2
    assert batch(tmp_path, tmp_path / "dst", "--workers", 0).returncode == 2


def test_nothing_left_to_draw_reaches_no_cluster(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_pictures(source, photo, 3, 20, 30)
    assert batch(source, target).returncode == 0
    # Nothing listens there: a run that tried to reach it would fail.
    done = batch(source, target, "--scheduler", "tcp://127.0.0.1:9")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "0 drawn, 3 skipped, 0 failed"


def test_the_local_cluster_has_a_worker_for_each_core_the_run_may_use(tmp_path):
    workers_on_one_core = (
        "import os; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))});"
        "from tracel.batch import parse_arguments;"
        f"print(parse_arguments([{str(tmp_path)!r}, 'out']).workers)"
    )
    done = subprocess.run(
        [sys.executable, "-c", workers_on_one_core], capture_output=True, text=True, check=True
    )
    assert done.stdout.strip() == "1"


def test_a_local_run_starts_no_dask(tmp_path, photo):
    """Importing Dask's cluster costs most of a second: a run on this machine's threads needs none of it."""
    source = tmp_path / "src"
    make_pictures(source, photo, 3, 20, 30)
    program = (
        "import sys, tracel.batch;"
        f"status = tracel.batch.main([{str(source)!r}, {str(tmp_path / 'dst')!r}]);"
        "print(status, sorted(m for m in ('dask', 'distributed', 'tornado') if m in sys.modules))"
    )
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=TIMEOUT)
    assert done.stdout.splitlines() == ["3 drawn, 0 skipped, 0 failed", "0 []"], done.stderr


def test_a_terminal_shows_a_local_runs_progress(tmp_path, photo):
    import pty

    source = tmp_path / "src"
    make_pictures(source, photo, 5, 20, 30)
    primary, secondary = pty.openpty()
    try:
        done = subprocess.run([sys.executable, "-m", "tracel.batch", source, tmp_path / "dst"],
                              stdout=subprocess.PIPE, stderr=secondary, text=True, timeout=TIMEOUT)
    finally:
        os.close(secondary)
    shown = b""
    while True:
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # EIO: the terminal's other side is closed and all is read
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    assert done.returncode == 0 and done.stdout.splitlines()[-1] == "5 drawn, 0 skipped, 0 failed"
    steps = shown.decode().replace("\r\n", "\n").split("\r")
    assert [step.split()[-1] for step in steps if step] == [f"{n}/5" for n in range(1, 6)]
    assert steps[-1].endswith("100% 5/5\n")


def test_a_killed_worker_leaves_every_output_whole(tmp_path, photo):
    source = tmp_path / "src"
    paths = make_pictures(source, photo, 40, 600, 800)
    target = tmp_path / "dst"
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        worker_pids = list(client.run(os.getpid).values())
        run = subprocess.Popen(
            [sys.executable, "-m", "tracel.batch", source, target,
             "--scheduler", cluster.scheduler_address],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        deadline = time.monotonic() + TIMEOUT
        while run.poll() is None and not drawings(target) and time.monotonic() < deadline:
            time.sleep(0.005)
        # Killed once the first drawing is in, while the others are being drawn.
        os.kill(worker_pids[0], signal.SIGKILL)
        out, err = run.communicate(timeout=TIMEOUT)
    assert run.returncode == 0, err
    assert out.splitlines()[-1] == "40 drawn, 0 skipped, 0 failed"
    outputs = drawings(target)
    assert len(outputs) == 40 and all(p.name.startswith("sketch_p") for p in outputs)
    for path in paths:
        out = target / path.relative_to(source).parent / f"sketch_{path.name}"
        assert tracel.read(out).shape[:2] == (600, 800)
        if path.suffix == ".png":
            np.testing.assert_array_equal(tracel.read(out)[..., 0], tracel.draw(tracel.read(path)))


def test_a_picture_with_transparency_is_written_as_decoded_in_tracel_clis_words(tmp_path):
    from tracel.batch import draw_one

    clear = tmp_path / "clear.png"
    tracel.write(clear, np.dstack([np.full((4, 5), v, np.uint8) for v in (10, 20, 30, 128)]))
    outcome, source, reason = draw_one(str(clear), str(tmp_path / "out" / "sketch_clear.png"),
                                       "gray", False)
    assert (outcome, source) == ("written as decoded", str(clear))
    assert reason == "not drawn, written as decoded: the picture has transparency"
    cli = os.environ.get("TRACEL_CLI")
    if cli:
        said = subprocess.run([cli, "-o", str(tmp_path / "cli.png"), str(clear)],
                              capture_output=True, text=True, check=True).stderr
        assert said == f"tracel-cli: {clear}: warning: {reason}\n"
    assert draw_one(str(clear), str(tmp_path / "out" / "flat.png"), "gray", True)[0] == "drawn"
