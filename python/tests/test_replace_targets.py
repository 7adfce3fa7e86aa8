# SPDX-License-Identifier: GPL-3.0-or-later
"""The one check before a file is replaced, through tracel.write and
tracel.draw_file: the table every front end's test runs."""
import os
import shutil
import stat
from pathlib import Path

import pytest

import tracel
from conftest import SAMPLES

TABLE = Path(__file__).parents[2] / "tests" / "support" / "replace_targets.tsv"


def cases():
    rows = []
    for line in TABLE.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, target, outcome, about = line.split("\t")
        assert outcome in ("written", "refused"), line
        rows.append(pytest.param(name, target, outcome == "written", about == "input", id=name))
    return rows


def prepare(name, folder):
    """Makes the case in folder: in.png, and what stands at out.png."""
    shutil.copyfile(SAMPLES / "chelsea.png", folder / "in.png")
    (folder / "sub").mkdir()
    (folder / "elsewhere" / "folder").mkdir(parents=True)
    (folder / "elsewhere" / "victim.png").write_bytes(b"victim")
    (folder / "elsewhere" / "read-only.png").write_bytes(b"keep")
    os.chmod(folder / "elsewhere" / "read-only.png", stat.S_IRUSR)
    out = folder / "out.png"
    setups = {
        "file": lambda: out.write_bytes(b"old"),
        "read-only file": lambda: (out.write_bytes(b"old"), os.chmod(out, 0o440)),
        "folder": lambda: (out.mkdir(), (out / "kept").write_bytes(b"k")),
        "pipe": lambda: os.mkfifo(out, 0o644),
        "link to a file": lambda: os.symlink("elsewhere/victim.png", out),
        "link to a read-only file": lambda: os.symlink("elsewhere/read-only.png", out),
        "link to a folder": lambda: os.symlink("elsewhere/folder", out),
        "dangling link": lambda: os.symlink("elsewhere/nowhere.png", out),
        "a link to the input": lambda: os.symlink("in.png", out),
        "a hard link of the input": lambda: os.link(folder / "in.png", out),
        "a link to a link to the input": lambda: (
            os.symlink("../in.png", folder / "sub" / "link.png"),
            os.symlink("sub/link.png", out),
        ),
    }
    assert name in setups or name in ("nothing", "the input", "the input spelled otherwise"), name
    if name in setups:
        setups[name]()


def snapshot(folder):
    """Everything under folder, links not followed."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for entry in dirs + files:
            path = Path(root) / entry
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                what = ("file", path.read_bytes())
            else:
                what = ("other",)
            seen[str(path.relative_to(folder))] = (st.st_mode, st.st_nlink, what)
    return seen


def expect_outcome(folder, target, written, before, succeeded):
    assert succeeded == written
    after = snapshot(folder)
    if written:
        name = os.path.normpath(target)
        assert stat.S_ISREG(os.lstat(folder / name).st_mode), "the name holds a file, not a link"
        assert after[name] != before.get(name)
        after.pop(name)
        before.pop(name, None)
    assert after == before, "nothing else changes: no file written through a link"


@pytest.mark.parametrize("name,target,written,about_input", cases())
def test_draw_file_replaces_what_the_table_says(name, target, written, about_input, tmp_path):
    prepare(name, tmp_path)
    before = snapshot(tmp_path)
    try:
        tracel.draw_file(tmp_path / "in.png", tmp_path / target, overwrite=True)
        succeeded = True
    except (OSError, ValueError):
        succeeded = False
    expect_outcome(tmp_path, target, written, before, succeeded)


# tracel.write has no input: the cases about one are not its.
@pytest.mark.parametrize(
    "name,target,written,about_input", [c for c in cases() if not c.values[3]]
)
def test_write_replaces_what_the_table_says(name, target, written, about_input, photo, tmp_path):
    prepare(name, tmp_path)
    before = snapshot(tmp_path)
    try:
        tracel.write(tmp_path / target, photo)
        succeeded = True
    except OSError:
        succeeded = False
    expect_outcome(tmp_path, target, written, before, succeeded)
