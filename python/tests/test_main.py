# SPDX-License-Identifier: GPL-3.0-or-later
"""python3 -m tracel: files drawn from the command line as tracel-cli draws them, in its words."""
import os
import subprocess
import sys

import numpy as np

import tracel
from conftest import SAMPLES


def run(program, *arguments):
    command = [sys.executable, "-m", "tracel"] if program == "tracel" else [os.environ["TRACEL_CLI"]]
    return subprocess.run([*command, *map(str, arguments)], capture_output=True, text=True)


def test_files_are_drawn_named_and_refused_as_tracel_cli_does(tmp_path, photo):
    clear = np.dstack([photo, np.full(photo.shape[:2], 90, np.uint8)])
    tracel.write(tmp_path / "clear.png", clear)
    inputs = [SAMPLES / "chelsea.jpg", tmp_path / "clear.png", tmp_path / "missing.png"]
    results = {}
    for program in ("tracel", "tracel-cli"):
        out = tmp_path / program
        out.mkdir()
        first = run(program, "-m", "mono", "-d", out, *inputs)
        again = run(program, "-m", "mono", "-d", out, inputs[0])
        results[program] = (first.returncode, first.stderr, again.returncode, again.stderr,
                            {p.name: p.read_bytes() for p in out.iterdir()})
    ours, theirs = results["tracel"], results["tracel-cli"]
    assert ours[0] == theirs[0] == 1 and ours[2] == theirs[2] == 1
    assert sorted(ours[1].replace("tracel: ", "tracel-cli: ").replace(str(tmp_path / "tracel"), "OUT").splitlines()) \
        == sorted(theirs[1].replace(str(tmp_path / "tracel-cli"), "OUT").splitlines())
    assert ours[3].replace("tracel: ", "tracel-cli: ").replace(str(tmp_path / "tracel"), "OUT") \
        == theirs[3].replace(str(tmp_path / "tracel-cli"), "OUT")
    assert ours[4] == theirs[4] and sorted(ours[4]) == ["sketch_chelsea.jpg", "sketch_clear.png"]


def test_usage_and_version():
    assert run("tracel", "-o", "a.png", "b.png", "c.png").returncode == 2
    assert run("tracel").returncode == 2
    assert run("tracel", "--version").stdout == f"tracel {tracel.__version__}\n"
