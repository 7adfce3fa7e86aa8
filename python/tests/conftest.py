# SPDX-License-Identifier: GPL-3.0-or-later
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tracel

SAMPLES = Path(os.environ.get("TRACEL_SAMPLES", Path(__file__).parents[2] / "samples"))


@pytest.fixture(scope="session")
def photo():
    """The bundled photo as RGB, 300 x 451."""
    return tracel.read(SAMPLES / "chelsea.png")


@pytest.fixture(scope="session")
def cli_drawing(tmp_path_factory):
    """cli_drawing(path, mode, *options) -> the (H, W) drawing tracel-cli writes for `path`."""
    cli = os.environ.get("TRACEL_CLI")
    if not cli:
        pytest.skip("TRACEL_CLI names no tracel-cli")
    out_dir = tmp_path_factory.mktemp("cli")
    count = [0]

    def run(path, mode, *options):
        count[0] += 1
        out = out_dir / f"{count[0]}.png"
        subprocess.run([cli, "-q", "-m", mode, *options, "-o", str(out), str(path)], check=True)
        drawn = tracel.read(out)
        assert drawn.shape[2] == 3
        assert (drawn[..., 0] == drawn[..., 1]).all() and (drawn[..., 0] == drawn[..., 2]).all()
        return drawn[..., 0]

    return run


def tiled(picture, height, width):
    """The picture repeated to cover height x width (any size from a small photo)."""
    reps = (-(-height // picture.shape[0]), -(-width // picture.shape[1]), 1)
    return np.tile(picture, reps)[:height, :width]
