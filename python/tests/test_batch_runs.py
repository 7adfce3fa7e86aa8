# SPDX-License-Identifier: GPL-3.0-or-later
"""python3 -m tracel.batch where runs used to go wrong: names that collide,
folders that overlap, relative paths and bad workers on a cluster, ports,
Ctrl-C, an unreachable scheduler, transparency, and skipping across modes."""
import json
import os
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import tracel
import tracel.batch
from conftest import SAMPLES, tiled
from test_batch import TIMEOUT, batch, drawings, make_pictures

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")


def last_line(text):
    return text.splitlines()[-1] if text.strip() else ""


def cli_reasons(*arguments):
    """tracel-cli's reason for each input it refuses: {input: reason}."""
    done = subprocess.run([os.environ["TRACEL_CLI"], *map(str, arguments)], capture_output=True, text=True)
    reasons = {}
    for line in done.stderr.splitlines():
        _, name, reason = line.split(": ", 2)
        reasons[name] = reason
    return reasons


def test_two_pictures_with_one_drawing_name_are_a_failure_with_tracel_clis_reason(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    source.mkdir()
    tracel.write(source / "a.png", photo)
    (source / "a.heic").write_bytes((source / "a.png").read_bytes())  # both give sketch_a.png
    done = batch(source, target)
    assert done.returncode == 1, done.stderr
    assert last_line(done.stdout) == "1 drawn, 0 skipped, 1 failed"
    expected = cli_reasons("-q", "-d", tmp_path / "cli", source / "a.heic", source / "a.png")
    assert done.stderr.splitlines() == [
        f"tracel.batch: {source / 'a.png'}: "
        + expected[str(source / "a.png")].replace(str(tmp_path / "cli"), str(target))
    ]
    assert [p.name for p in drawings(target)] == ["sketch_a.png"]


def test_drawings_inside_the_source_folder_are_never_drawn_again(tmp_path, photo):
    source = tmp_path / "src"
    make_pictures(source, photo, 4, 20, 30)
    target = source / "drawings"
    assert last_line(batch(source, target).stdout) == "4 drawn, 0 skipped, 0 failed"
    again = batch(source, target)
    assert again.returncode == 0, again.stderr
    assert last_line(again.stdout) == "0 drawn, 4 skipped, 0 failed"
    assert not [p for p in target.rglob("*") if "sketch_sketch_" in p.name or "drawings/drawings" in str(p)]


@pytest.mark.parametrize("where", ["the same folder", "a folder above"])
def test_a_destination_that_holds_the_source_is_refused(where, tmp_path, photo):
    source = tmp_path / "photos"
    make_pictures(source, photo, 2, 20, 30)
    target = source if where == "the same folder" else tmp_path
    done = batch(source, target)
    assert done.returncode == 2
    assert len(done.stderr.splitlines()) == 1 and "SRC_DIR" in done.stderr
    assert not list(tmp_path.rglob("sketch_*"))


def test_a_destination_of_drawings_in_another_mode_is_refused(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_pictures(source, photo, 3, 20, 30)
    assert batch(source, target, "--mode", "gray").returncode == 0
    stamps = {p: p.stat().st_mtime_ns for p in drawings(target)}
    mono = batch(source, target, "--mode", "mono")
    assert mono.returncode == 2
    assert mono.stderr.splitlines() == [
        f"tracel.batch: {target}: holds drawings made with --mode gray; draw with --mode mono "
        "into another folder"
    ]
    # Drawings of unknown settings (tracel-cli's, say) are not taken for any mode's.
    other = tmp_path / "other"
    subprocess.run([os.environ["TRACEL_CLI"], "-q", "-d", other / "a", *sorted((source / "a").glob("*.png"))],
                   check=True)
    unknown = batch(source, other, "--mode", "gray")
    assert unknown.returncode == 2 and "cannot tell" in unknown.stderr
    assert {p: p.stat().st_mtime_ns for p in drawings(target)} == stamps


def transparent_pictures(folder):
    folder.mkdir(parents=True)
    clear = np.zeros((30, 40, 4), np.uint8)
    clear[..., 0], clear[..., 3] = 200, np.arange(40, dtype=np.uint8) * 6
    tracel.write(folder / "clear.png", clear)
    tracel.write(folder / "palette.gif", tiled(tracel.read(SAMPLES / "chelsea.png"), 30, 40))
    return [folder / "clear.png", folder / "palette.gif"]


@pytest.mark.parametrize("flatten", [False, True])
def test_transparency_and_palettes_are_handled_as_tracel_cli_handles_them(flatten, tmp_path):
    source, target = tmp_path / "src", tmp_path / "dst"
    pictures = transparent_pictures(source)
    options = ["--flatten"] if flatten else []
    done = batch(source, target, *options)
    assert done.returncode == 0, done.stderr
    cli = subprocess.run([os.environ["TRACEL_CLI"], *options, "-d", tmp_path / "cli", *pictures],
                         capture_output=True, text=True)
    assert cli.returncode == 0
    if flatten:
        assert last_line(done.stdout) == "2 drawn, 0 skipped, 0 failed"
        assert done.stderr == ""
    else:
        assert last_line(done.stdout) == "0 drawn, 2 written as decoded, 0 skipped, 0 failed"
        assert sorted(done.stderr.replace("tracel.batch: ", "tracel-cli: ").splitlines()) == sorted(
            cli.stderr.splitlines())
    for picture in pictures:
        name = f"sketch_{picture.name}"
        assert (target / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_a_report_lists_each_failure_and_quiet_and_verbose_say_less_and_more(tmp_path, photo):
    source = tmp_path / "src"
    make_pictures(source, photo, 2, 20, 30)
    (source / "cut.png").write_bytes((SAMPLES / "chelsea.png").read_bytes()[:3000])
    report = tmp_path / "failures.jsonl"
    quiet = batch(source, tmp_path / "q", "--quiet", "--report", report)
    assert quiet.returncode == 1 and quiet.stdout == ""
    with pytest.raises(tracel.DamagedImageError) as raised:
        tracel.read(source / "cut.png")
    assert quiet.stderr.splitlines() == [f"tracel.batch: {source / 'cut.png'}: {raised.value.reason}"]
    assert [json.loads(line) for line in report.read_text().splitlines()] == [
        {"path": str(source / "cut.png"), "reason": raised.value.reason}
    ]
    verbose = batch(source, tmp_path / "v", "--verbose")
    for picture in sorted(source.rglob("p*.*")):
        assert f"tracel.batch: {picture}: drawn" in verbose.stderr


def test_run_is_callable_from_python_with_a_client(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_pictures(source, photo, 5, 20, 30)
    (source / "words.png").write_text("not a picture")
    with distributed.Client(processes=False, dashboard_address=None,
                            scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as client:
        result = tracel.batch.run(source, target, mode="mono", client=client)
    assert (result.drawn, result.written_as_decoded, result.skipped) == (5, 0, 0)
    assert [path for path, _ in result.failures] == [str(source / "words.png")]
    assert tracel.batch.run(source, target, mode="mono").skipped == 5
    with pytest.raises(tracel.batch.BatchError):
        tracel.batch.run(source, target, mode="gray")


@pytest.fixture
def cluster():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}, worker_dashboard_address="127.0.0.1:0",
    ) as cluster:
        yield cluster


def test_relative_folders_reach_workers_started_in_another_folder(cluster, tmp_path, photo):
    make_pictures(tmp_path / "src", photo, 6, 20, 30)
    # The workers run in the test's folder, the runner in tmp_path.
    done = subprocess.run(
        [sys.executable, "-m", "tracel.batch", "src", "dst", "--scheduler", cluster.scheduler_address],
        cwd=tmp_path, capture_output=True, text=True, timeout=TIMEOUT,
    )
    assert done.returncode == 0, done.stderr
    assert last_line(done.stdout) == "6 drawn, 0 skipped, 0 failed"
    assert len(drawings(tmp_path / "dst")) == 6
    assert not (os.path.exists("dst") or os.path.exists(os.path.join(os.getcwd(), "src")))


def test_a_worker_without_the_module_stops_the_run_before_any_work(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_pictures(source, photo, 4, 20, 30)
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=None,
                                  scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as cluster:
        worker = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"],
            cwd=tmp_path, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        try:
            with distributed.Client(cluster) as client:
                client.wait_for_workers(1, timeout=TIMEOUT)
                address = next(iter(client.scheduler_info()["workers"]))
            done = batch(source, target, "--scheduler", cluster.scheduler_address)
        finally:
            worker.terminate()
            worker.wait(timeout=TIMEOUT)
    assert done.returncode == 3
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith(f"tracel.batch: worker {address}: cannot run the tracel module")
    assert drawings(target) == []


def test_a_future_dask_leaves_unread_is_not_a_line_for_the_user():
    # Under load a closing client can drop a future that timed out; asyncio then
    # writes four lines of its own beside the run's one-line reason.
    script = (
        "import asyncio, gc, tracel.batch as b\n"
        "b.set_up_logging(b.parse_arguments(['src', 'dst']))\n"
        "loop = asyncio.new_event_loop()\n"
        "future = loop.create_future()\n"
        "future.set_exception(TimeoutError())\n"
        "del future\n"
        "gc.collect()\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


def listening(pid):
    """The addresses the process and its children listen on."""
    process = psutil.Process(pid)
    addresses = []
    for each in [process, *process.children(recursive=True)]:
        try:
            addresses += [c.laddr.ip for c in each.connections("inet") if c.status == psutil.CONN_LISTEN]
        except psutil.NoSuchProcess:
            pass
    return addresses


def test_a_local_run_listens_on_the_loopback_only_and_minds_no_other_dask(tmp_path, photo):
    source = tmp_path / "src"
    make_pictures(source, photo, 60, 600, 800)
    # Another Dask's dashboard port, held for the length of the run.
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", 8787))
        holder.listen()
    except OSError:
        pass  # already someone else's
    try:
        run = subprocess.Popen([sys.executable, "-m", "tracel.batch", source, tmp_path / "dst"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = set()
        while run.poll() is None:
            seen.update(listening(run.pid))
            time.sleep(0.01)
        out, err = run.communicate(timeout=TIMEOUT)
    finally:
        holder.close()
    assert run.returncode == 0, err
    assert err == "" and last_line(out) == "60 drawn, 0 skipped, 0 failed"
    assert seen <= {"127.0.0.1"}


def test_ctrl_c_ends_a_run_with_one_line_and_status_130_leaving_only_whole_drawings(tmp_path, photo):
    source, target = tmp_path / "src", tmp_path / "dst"
    make_pictures(source, photo, 80, 1200, 1600)
    run = subprocess.Popen([sys.executable, "-m", "tracel.batch", source, target],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + TIMEOUT
    while run.poll() is None and len(drawings(target)) < 2 and time.monotonic() < deadline:
        time.sleep(0.005)
    os.killpg(run.pid, signal.SIGINT)  # what a terminal sends the whole group
    out, err = run.communicate(timeout=TIMEOUT)
    assert run.returncode == 130
    assert out == "" and len(err.splitlines()) == 1 and "interrupted" in err
    drawn = drawings(target)
    assert 2 <= len(drawn) < 80
    time.sleep(0.5)
    assert drawings(target) == drawn  # nothing goes on drawing once the run has ended
    assert all(p.name.startswith("sketch_p") for p in drawn)  # and no staged file is left
    for path in drawn:
        assert tracel.read(path).shape[:2] == (1200, 1600)
    assert last_line(batch(source, target).stdout) == f"{80 - len(drawn)} drawn, {len(drawn)} skipped, 0 failed"


def test_an_unreachable_scheduler_is_one_line_and_its_own_status(tmp_path, photo):
    source = tmp_path / "src"
    make_pictures(source, photo, 2, 20, 30)
    done = batch(source, tmp_path / "dst", "--scheduler", "tcp://127.0.0.1:9", "--timeout", "1.5")
    assert done.returncode == 3
    assert done.stderr.splitlines() == [
        "tracel.batch: cannot reach the scheduler at tcp://127.0.0.1:9 within 1.5 s"
    ]
    assert drawings(tmp_path / "dst") == []
