# SPDX-License-Identifier: GPL-3.0-or-later
"""tracel.read, tracel.write and tracel.draw_file."""
import errno
import os
import subprocess
import struct
import warnings
import zlib

import numpy as np
import pytest

import tracel
from conftest import SAMPLES


def gradient(height, width, channels):
    y, x = np.mgrid[:height, :width]
    planes = [(x * 7 + y * 3 + c * 50) % 256 for c in range(channels)]
    return np.dstack(planes).astype(np.uint8).squeeze()


# Lossless formats give the pixels back exactly; gray comes back as RGB.
EXACT = [
    ("png", 3),
    ("png", 4),
    ("png", 1),
    ("bmp", 3),
    ("tif", 3),
    ("tiff", 1),
]


@pytest.mark.parametrize("extension,channels", EXACT)
def test_lossless_round_trips_are_exact(extension, channels, tmp_path):
    picture = gradient(31, 17, channels)
    tracel.write(tmp_path / f"p.{extension}", picture)
    back = tracel.read(tmp_path / f"p.{extension}")
    expected = np.dstack([picture] * 3) if channels == 1 else picture
    np.testing.assert_array_equal(back, expected)


def literal_png(pixels):
    """An 8-bit RGB or RGBA PNG of the (H, W, 3 or 4) array, rows unfiltered."""
    height, width, channels = pixels.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2 if channels == 3 else 6, 0, 0, 0)
    rows = b"".join(b"\0" + row.tobytes() for row in pixels)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


@pytest.mark.parametrize("channels", [3, 4])
def test_read_and_write_keep_every_channel_in_place_at_every_width(channels, tmp_path):
    """Rows are converted several pixels at a time with a tail: every width up
    to a few steps, against a PNG written here byte by byte, then back."""
    rng = np.random.default_rng(channels)
    for width in range(1, 24):
        pixels = rng.integers(0, 256, (3, width, channels), dtype=np.uint8)
        pixels[..., 3:] |= 1  # no fully clear pixel, whose colour a PNG need not keep
        (tmp_path / "literal.png").write_bytes(literal_png(pixels))
        np.testing.assert_array_equal(tracel.read(tmp_path / "literal.png"), pixels, f"width {width}")
        tracel.write(tmp_path / "written.png", pixels)
        np.testing.assert_array_equal(tracel.read(tmp_path / "written.png"), pixels, f"width {width}")


def test_a_jpeg_round_trip_is_close(photo, tmp_path):
    tracel.write(tmp_path / "p.JPG", photo)
    back = tracel.read(tmp_path / "p.JPG")
    assert back.shape == photo.shape
    assert np.abs(back.astype(int) - photo).mean() < 8


def test_write_takes_views(photo, tmp_path):
    view = photo[::-2, ::3, ::-1]
    tracel.write(tmp_path / "v.png", view)
    np.testing.assert_array_equal(tracel.read(tmp_path / "v.png"), view)


def test_write_replaces_a_file_whole(photo, tmp_path):
    target = tmp_path / "p.png"
    target.write_bytes(b"old")
    tracel.write(target, photo)
    np.testing.assert_array_equal(tracel.read(target), photo)
    assert os.listdir(tmp_path) == ["p.png"]


def damaged_png(tmp_path):
    data = (SAMPLES / "chelsea.png").read_bytes()
    path = tmp_path / "cut.png"
    path.write_bytes(data[: len(data) // 2])
    return path


# File -> the exception read raises.
UNREADABLE = [
    ("missing", lambda d: d / "missing.png", tracel.ImageNotFoundError),
    ("in a missing folder", lambda d: d / "no" / "p.png", tracel.ImageNotFoundError),
    ("damaged", damaged_png, tracel.DamagedImageError),
    ("text", lambda d: (d / "t.png").write_text("not a picture" * 9) and d / "t.png", tracel.NotAnImageError),
    ("empty", lambda d: (d / "e.png").write_bytes(b"") or d / "e.png", tracel.NotAnImageError),
    ("a folder", lambda d: d, tracel.NotAnImageError),
]


def test_a_loop_of_links_is_told_in_tracel_clis_words(tmp_path):
    os.symlink("loop-b.png", tmp_path / "loop-a.png")
    os.symlink("loop-a.png", tmp_path / "loop-b.png")
    for call in (lambda: tracel.read(tmp_path / "loop-a.png"),
                 lambda: tracel.draw_file(tmp_path / "loop-a.png", tmp_path / "out.png")):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == errno.ELOOP
        # tracel-cli says "too many levels of symbolic links", the window its Japanese.
        assert raised.value.strerror.lower() == "too many levels of symbolic links"
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("make,error", [u[1:] for u in UNREADABLE], ids=[u[0] for u in UNREADABLE])
def test_unreadable_files_raise_their_reason(make, error, tmp_path):
    path = make(tmp_path)
    with pytest.raises(error) as raised:
        tracel.read(path)
    assert isinstance(raised.value, tracel.ImageError)
    assert isinstance(raised.value.code, int) and raised.value.reason in str(raised.value)
    with pytest.raises(error):
        tracel.draw_file(path, tmp_path / "out.png")
    assert not (tmp_path / "out.png").exists()


def test_a_picture_over_the_limit_raises(tmp_path):
    # A 20000 x 20000 header over the default limit of 256 megapixels, refused before decoding.
    path = tmp_path / "huge.bmp"
    header = b"BM" + (0).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + (20000).to_bytes(4, "little") * 2 + (1).to_bytes(2, "little")
    info += (24).to_bytes(2, "little") + bytes(24)
    path.write_bytes(header + info + bytes(64))
    with pytest.raises(tracel.ImageTooLargeError):
        tracel.read(path)


@pytest.mark.parametrize("mode", ["gray", "mono"])
def test_draw_file_writes_what_the_command_line_writes(mode, cli_drawing, tmp_path):
    out = tmp_path / "sketch_chelsea.png"
    tracel.draw_file(SAMPLES / "chelsea.jpg", out, mode)
    drawn = tracel.read(out)
    np.testing.assert_array_equal(drawn[..., 0], cli_drawing(SAMPLES / "chelsea.jpg", mode))


def test_draw_file_keeps_an_existing_file_unless_told(photo, tmp_path):
    out = tmp_path / "out.png"
    out.write_bytes(b"keep me")
    with pytest.raises(FileExistsError):
        tracel.draw_file(SAMPLES / "chelsea.png", out)
    assert out.read_bytes() == b"keep me"
    tracel.draw_file(SAMPLES / "chelsea.png", out, overwrite=True)
    np.testing.assert_array_equal(tracel.read(out)[..., 0], tracel.draw(photo))
    assert sorted(os.listdir(tmp_path)) == ["out.png"]


@pytest.mark.parametrize("link", ["same name", "hard link", "symbolic link"])
def test_draw_file_never_replaces_its_input(link, photo, tmp_path):
    source = tmp_path / "in.png"
    tracel.write(source, photo)
    before = source.read_bytes()
    target = source
    if link == "hard link":
        target = tmp_path / "other.png"
        os.link(source, target)
    elif link == "symbolic link":
        target = tmp_path / "other.png"
        os.symlink(source, target)
    with pytest.raises(ValueError, match="never replaces"):
        tracel.draw_file(source, target, overwrite=True)
    assert source.read_bytes() == before


def test_draw_file_writes_transparency_as_decoded_unless_flattened(tmp_path):
    clear = tmp_path / "clear.png"
    tracel.write(clear, gradient(5, 6, 4))
    cli = os.environ.get("TRACEL_CLI")
    if cli:
        run = subprocess.run([cli, "-o", str(tmp_path / "cli.png"), str(clear)],
                             capture_output=True, text=True, check=True)
        said = run.stderr.strip().split(": warning: ", 1)[1]
    else:
        said = "not drawn, written as decoded: the picture has transparency"
    with pytest.warns(tracel.NotDrawnWarning) as warned:
        assert tracel.draw_file(clear, tmp_path / "as-decoded.png") is False
    # tracel-cli's words for the same case, after the input's name.
    assert [str(w.message) for w in warned] == [f"{clear}: {said}"]
    np.testing.assert_array_equal(tracel.read(tmp_path / "as-decoded.png"), tracel.read(clear))
    if cli:
        assert (tmp_path / "as-decoded.png").read_bytes() == (tmp_path / "cli.png").read_bytes()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tracel.draw_file(clear, tmp_path / "flat.png", flatten=True) is True
    np.testing.assert_array_equal(
        tracel.read(tmp_path / "flat.png")[..., 0], tracel.draw(gradient(5, 6, 4), flatten=True)
    )


def test_draw_file_refusals_leave_nothing(tmp_path):
    with pytest.raises(ValueError, match="extension"):
        tracel.draw_file(SAMPLES / "chelsea.png", tmp_path / "a.heic")
    with pytest.raises(ValueError, match="mode"):
        tracel.draw_file(SAMPLES / "chelsea.png", tmp_path / "a.png", mode="colour")
    assert os.listdir(tmp_path) == []


# What a failure is, and what Python users catch it as.
HIERARCHY = [
    ("missing", lambda d: d / "missing.png", (tracel.ImageNotFoundError, FileNotFoundError), 2),
    ("damaged", damaged_png, (tracel.DamagedImageError,), None),
    ("a folder", lambda d: d, (tracel.NotAnImageError,), None),
    ("unreadable", lambda d: unreadable_png(d), (PermissionError,), 13),
]


def unreadable_png(folder):
    path = folder / "locked.png"
    tracel.write(path, gradient(4, 4, 3))
    path.chmod(0)
    if os.access(path, os.R_OK):
        pytest.skip("this user reads any file")
    return path


@pytest.mark.parametrize("make,classes,errno", [h[1:] for h in HIERARCHY], ids=[h[0] for h in HIERARCHY])
def test_failures_are_the_oserrors_python_users_catch_with_the_file_named(make, classes, errno, tmp_path):
    path = make(tmp_path)
    with pytest.raises(OSError) as raised:
        tracel.read(path)
    error = raised.value
    assert isinstance(error, classes)
    assert isinstance(error, tracel.ImageError) == (classes[0] is not PermissionError)
    assert (error.errno, error.filename) == (errno, str(path))
    assert str(error).startswith(str(path))


NOT_UTF8 = os.fsdecode(b"caf\xe9.png")


def test_names_are_bytes_as_the_system_has_them(tmp_path):
    folder = os.fsencode(tmp_path)
    damaged = damaged_png(tmp_path)
    os.rename(damaged, os.path.join(folder, b"caf\xe9.png"))
    for name in (os.path.join(folder, b"caf\xe9.png"), str(tmp_path / NOT_UTF8)):
        with pytest.raises(tracel.DamagedImageError) as raised:
            tracel.read(name)
        assert raised.value.filename == str(tmp_path / NOT_UTF8)
    good = os.path.join(folder, b"good\xff.png")
    tracel.write(good, gradient(6, 7, 3))
    tracel.draw_file(good, os.path.join(folder, b"out\xff.png"))
    with pytest.raises(ValueError, match="good\\\\xff.png"):
        tracel.draw_file(good, good, overwrite=True)  # the message shows the byte
    assert tracel.read(os.path.join(folder, b"out\xff.png")).shape == (6, 7, 3)


# A NUL ends a name for the system: every call refuses it, as open() does.
WITH_NUL = [
    ("read", lambda d: tracel.read(str(d / "w.png\0.txt"))),
    ("read bytes", lambda d: tracel.read(os.fsencode(d / "w.png") + b"\0.txt")),
    ("write", lambda d: tracel.write(str(d / "x.jpg\0.png"), gradient(4, 4, 3))),
    ("draw_file source", lambda d: tracel.draw_file(str(d / "w.png\0.txt"), d / "out.png")),
    ("draw_file target", lambda d: tracel.draw_file(d / "w.png", str(d / "x.jpg\0.png"))),
    ("drawing_path", lambda d: tracel.drawing_path(str(d / "w.png\0.txt"))),
]


@pytest.mark.parametrize("call", [w[1] for w in WITH_NUL], ids=[w[0] for w in WITH_NUL])
def test_an_embedded_nul_is_a_value_error_as_open_raises(call, tmp_path):
    tracel.write(tmp_path / "w.png", gradient(4, 4, 3))
    with pytest.raises(ValueError, match="embedded null byte"):
        call(tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["w.png"]


def test_write_refusals_raise(photo, tmp_path):
    with pytest.raises(ValueError, match="extension"):
        tracel.write(tmp_path / "noextension", photo)
    with pytest.raises(TypeError):
        tracel.write(tmp_path / "a.png", photo.astype(float))
    with pytest.raises(ValueError):
        tracel.write(tmp_path / "a.png", photo[..., :2])
    with pytest.raises(FileNotFoundError):
        tracel.write(tmp_path / "missing" / "a.png", photo)
    assert os.listdir(tmp_path) == []


def test_japanese_names(photo, tmp_path):
    folder = tmp_path / "写真"
    folder.mkdir()
    source = folder / "猫の写真.png"
    tracel.write(source, photo)
    np.testing.assert_array_equal(tracel.read(str(source)), photo)
    tracel.draw_file(str(source), folder / "スケッチ_猫.jpg")
    assert tracel.read(folder / "スケッチ_猫.jpg").shape == photo.shape
    assert sorted(os.listdir(folder)) == ["スケッチ_猫.jpg", "猫の写真.png"]
