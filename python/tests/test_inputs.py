# SPDX-License-Identifier: GPL-3.0-or-later
"""The inputs Python users already have: gray arrays, OpenCV's B, G, R order,
pictures in memory and file objects, and formats by name."""
import io

import numpy as np
import pytest

import tracel
from conftest import SAMPLES, tiled


@pytest.mark.parametrize("mode", ["gray", "mono"])
def test_gray_arrays_draw_as_tracel_cli_draws_the_gray_file(mode, photo, cli_drawing, tmp_path):
    gray = tiled(photo, 61, 83)[..., 1].copy()
    tracel.write(tmp_path / "gray.png", gray)
    expected = cli_drawing(tmp_path / "gray.png", mode)
    for array in (gray, gray[..., np.newaxis], gray[::-1, ::-1][::-1, ::-1]):
        np.testing.assert_array_equal(tracel.draw(array, mode), expected)


@pytest.mark.parametrize("mode", ["gray", "mono"])
def test_bgr_order_draws_what_the_rgb_array_draws(mode, photo):
    expected = tracel.draw(photo, mode)
    bgr = np.ascontiguousarray(photo[..., ::-1])  # what cv2.imread gives
    for array in (bgr, photo[..., ::-1], bgr[:, ::-1][:, ::-1], np.asfortranarray(bgr)):
        np.testing.assert_array_equal(tracel.draw(array, mode, order="bgr"), expected)
    rng = np.random.default_rng(7)
    for width in range(1, 12):  # every row tail
        rgb = rng.integers(0, 256, (5, width, 3), dtype=np.uint8)
        np.testing.assert_array_equal(
            tracel.draw(np.ascontiguousarray(rgb[..., ::-1]), order="bgr"), tracel.draw(rgb))


def test_order_refusals(photo):
    with pytest.raises(ValueError, match="order"):
        tracel.draw(photo, order="rbg")
    with pytest.raises(ValueError, match="RGBA"):
        tracel.draw(np.dstack([photo, photo[..., :1]]), flatten=True, order="bgr")


FORMATS = ["png", "jpg", "bmp", "gif", "tif", "webp"]


@pytest.mark.parametrize("format", FORMATS)
def test_encode_gives_the_bytes_write_writes_and_decode_reads_them_back(format, photo, tmp_path):
    path = tmp_path / f"p.{format}"
    tracel.write(path, photo)
    data = tracel.encode(photo, format)
    assert data == path.read_bytes()
    file = io.BytesIO()
    tracel.write(file, photo, format=format)
    assert file.getvalue() == data
    # Any name, with the format given by name.
    tracel.write(tmp_path / "no-extension", photo, format=format)
    assert (tmp_path / "no-extension").read_bytes() == data
    expected = tracel.read(path)
    for source in (data, bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        np.testing.assert_array_equal(tracel.decode(source), expected)
    with open(path, "rb") as opened:
        np.testing.assert_array_equal(tracel.read(opened), expected)


def test_memory_refusals_name_no_file(photo):
    with pytest.raises(tracel.NotAnImageError) as raised:
        tracel.decode(b"not a picture" * 10)
    assert raised.value.filename is None
    cut = (SAMPLES / "chelsea.png").read_bytes()[:4000]
    with pytest.raises(tracel.DamagedImageError):
        tracel.decode(cut)
    with pytest.raises(ValueError, match="format"):
        tracel.encode(photo, "heic")
    with pytest.raises(ValueError, match="format"):
        tracel.write(io.BytesIO(), photo)
