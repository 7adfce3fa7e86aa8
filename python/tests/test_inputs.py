# SPDX-License-Identifier: GPL-3.0-or-later
"""The inputs Python users already have: gray arrays, OpenCV's B, G, R order,
pictures in memory and file objects, and formats by name."""
import hashlib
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


# SHA-256 of what each encoder wrote for the bundled JPEG's pixels (and
# their drawing) before encoders took a quality: the default is still what
# the window and tracel-cli write. (WebP's since its lossless encode runs at
# libwebp's quality 24, which takes less memory: the same pixels.)
DEFAULT_BYTES = {
    ("jpg", "rgb"): "6dde20f6b3d73ed23e01a5a5ba0b5f3b6c308e9da7a9ca121ded9ada3bace082",
    ("jpg", "gray"): "17cebc455a9da7d1fa0f924cfc3297e1ca9775b5d1c9d0faee7b79bec41d1901",
    ("webp", "rgb"): "7b8c16002b0323997561da0619ce1f930d4ed6339332fbfab391a0f27587ae9e",
    ("webp", "gray"): "8148bd96c690a73768fa64d35502c29b721662fed0256b811bf97f4dfa21a6b7",
    ("png", "rgb"): "cfa6106c1e437cbdae69a0e367d8f0b6c36b6842c74d636d043b903a5f5ce4f4",
}


def test_the_default_quality_writes_the_bytes_written_before():
    photo = tracel.read(SAMPLES / "chelsea.jpg")
    arrays = {"rgb": photo, "gray": tracel.draw(photo)}
    for (format, kind), digest in DEFAULT_BYTES.items():
        for data in (tracel.encode(arrays[kind], format), tracel.encode(arrays[kind], format, None)):
            assert hashlib.sha256(data).hexdigest() == digest, (format, kind)
    assert tracel.encode(photo, "jpg", quality=90) == tracel.encode(photo, "jpg")


def mean_error(data, photo):
    return np.abs(tracel.decode(data).astype(int) - photo).mean()


@pytest.mark.parametrize("format", ["jpg", "webp"])
def test_a_quality_trades_size_for_error_in_the_lossy_formats(format, photo, tmp_path):
    sizes, errors = [], []
    for quality in (5, 50, 95):
        data = tracel.encode(photo, format, quality=quality)
        tracel.write(tmp_path / f"q.{format}", photo, quality=quality)
        assert (tmp_path / f"q.{format}").read_bytes() == data
        file = io.BytesIO()
        tracel.write(file, photo, format=format, quality=np.int64(quality))
        assert file.getvalue() == data
        sizes.append(len(data))
        errors.append(mean_error(data, photo))
    assert sizes == sorted(sizes) and errors == sorted(errors, reverse=True)
    assert errors[-1] < 4


def test_a_webp_quality_makes_it_lossy_and_none_keeps_it_exact(photo):
    exact = tracel.encode(photo, "webp")
    assert exact[12:16] == b"VP8L"
    np.testing.assert_array_equal(tracel.decode(exact), photo)
    assert tracel.encode(photo, "webp", quality=80)[12:16] == b"VP8 "


@pytest.mark.parametrize("format", ["png", "bmp", "gif", "tif"])
def test_the_lossless_formats_ignore_a_quality(format, photo):
    expected = tracel.encode(photo, format)
    for quality in (1, 100, 1000):
        assert tracel.encode(photo, format, quality=quality) == expected


QUALITY_REFUSALS = [
    ("jpg", 0, ValueError, "from 1 to 100 for JPEG, not 0"),
    ("jpg", 101, ValueError, "from 1 to 100 for JPEG, not 101"),
    ("jpg", 10**40, ValueError, "not 1000000000000000000000000000000000000000"),
    ("webp", -1, ValueError, "from 0 to 100 for WEBP, not -1"),
    ("jpg", 75.0, TypeError, "integer, not float"),
    ("jpg", True, TypeError, "integer, not bool"),
    ("png", "90", TypeError, "integer, not str"),
]


@pytest.mark.parametrize("format,quality,error,message", QUALITY_REFUSALS)
def test_a_quality_out_of_range_is_refused_before_anything_is_written(format, quality, error, message, photo, tmp_path):
    with pytest.raises(error, match=message):
        tracel.encode(photo, format, quality=quality)
    with pytest.raises(error, match=message):
        tracel.write(tmp_path / f"p.{format}", photo, quality=quality)
    file = io.BytesIO()
    with pytest.raises(error, match=message):
        tracel.write(file, photo, format=format, quality=quality)
    assert file.getvalue() == b"" and list(tmp_path.iterdir()) == []
