"""Every wrong argument gets an exception that says what is wrong, never a crash."""

import os
import subprocess
import sys
import textwrap
import warnings
import zlib

import numpy as np
import pytest

import nivelux
from conftest import dicom_file, fundus_like, png_chunk, png_header

COLOUR = np.zeros((8, 8, 3), np.uint8)
NAN_PICTURE = np.full((8, 8, 3), np.nan, np.float32)
INF_PICTURE = np.zeros((8, 8), np.float64)
INF_PICTURE[3, 3] = np.inf


@pytest.mark.parametrize("call, exception, words", [
    (lambda: nivelux.restore([[1, 2], [3, 4]]), TypeError, "numpy array"),
    (lambda: nivelux.restore(COLOUR.astype(np.int32)), TypeError, "int32"),
    (lambda: nivelux.restore(COLOUR.astype(np.int8)), TypeError, "int8"),
    (lambda: nivelux.restore(COLOUR.astype(">u2")), TypeError, ">u2"),
    (lambda: nivelux.restore(COLOUR.astype(np.float16)), TypeError, "float16"),
    (lambda: nivelux.restore(np.zeros((8, 8, 5), np.uint8)), ValueError, "shape (8, 8, 5)"),
    (lambda: nivelux.restore(np.zeros(8, np.uint8)), ValueError, "shape (8,)"),
    (lambda: nivelux.restore(np.zeros((2, 8, 8, 3), np.uint8)), ValueError, "shape"),
    (lambda: nivelux.restore(np.zeros((0, 8, 3), np.uint8)), ValueError, "rows and columns"),
    (lambda: nivelux.restore(NAN_PICTURE), ValueError, "NaN or infinite"),
    (lambda: nivelux.enhance(INF_PICTURE), ValueError, "NaN or infinite"),
    (lambda: nivelux.clahe(INF_PICTURE, 2.0), ValueError, "the first, inf, is at row 3, column 3"),
    (lambda: nivelux.restore(COLOUR, p=0.35), ValueError, "nearest are 0.34 and 0.36"),
    (lambda: nivelux.restore(COLOUR, q=0.031), ValueError, "nearest are 0.02 and 0.04"),
    (lambda: nivelux.restore(COLOUR, K=0.05), ValueError, "nearest are 0.04 and 0.07"),
    (lambda: nivelux.enhance(COLOUR, K=0.099), ValueError, "nearest are 0.07 and 0.10"),
    (lambda: nivelux.restore(COLOUR, p=0.5), ValueError, "from 0.24 to 0.44"),
    (lambda: nivelux.restore(COLOUR, q=0.0), ValueError, "from 0.02 to 0.94"),
    (lambda: nivelux.restore(COLOUR, K=float("nan")), ValueError, "from 0.01 to 0.10"),
    (lambda: nivelux.restore(COLOUR, p="0.34"), TypeError, "p"),
    (lambda: nivelux.clahe(COLOUR, 1.2), ValueError, "one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0"),
    (lambda: nivelux.clahe(COLOUR, "2.0"), ValueError, "not '2.0'"),
    (lambda: nivelux.clahe(np.zeros((8, 8, 4), np.uint8), 2.0), ValueError, "alpha"),
    (lambda: nivelux.enhance(COLOUR, clahe=3.5), ValueError, "one of 0.5"),
])
def test_wrong_arguments_are_refused(call, exception, words):
    with pytest.raises(exception) as raised:
        call()
    assert words in str(raised.value)


@pytest.mark.parametrize("call, words", [
    (lambda: nivelux.restore(COLOUR, K=0.05), "nearest are 0.04 and 0.07"),
    (lambda: nivelux.restore(COLOUR, p=0.5), "from 0.24 to 0.44"),
    (lambda: nivelux.clahe(COLOUR, 1.2), "one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0"),
])
def test_refusals_write_points_under_a_locale_with_decimal_commas(call, words):
    # A program that takes its user's locale, as Spanish users' give commas for decimals.
    import locale
    before = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, "es_ES.UTF-8")
    except locale.Error:
        pytest.skip("no es_ES locale on this machine")
    try:
        with pytest.raises(ValueError) as raised:
            call()
    finally:
        locale.setlocale(locale.LC_NUMERIC, before)
    assert words in str(raised.value)


@pytest.mark.parametrize("call", [
    lambda image, folder: nivelux.restore(image),
    lambda image, folder: nivelux.write(folder / "huge.png", image),
], ids=["restore", "write"])
def test_a_picture_too_large_for_memory_is_refused_before_it_is_copied(tmp_path, call):
    # Broadcasting holds the samples of one pixel; a copy would hold them all.
    huge = np.broadcast_to(np.zeros(3, np.uint8), (200_000, 200_000, 3))
    with pytest.raises(MemoryError, match="too large"):
        call(huge, tmp_path)
    assert list(tmp_path.iterdir()) == []


# Run in a child of its own, whose address space is then limited to what it holds plus half the
# picture: a mirrored view's contiguous copy cannot be made there, while the memory budget, which
# reads the machine's memory, lets every call go ahead to the copy.
MEMORY_LIMITED_CALLS = textwrap.dedent("""
    import re, resource, sys
    import numpy as np
    import nivelux
    picture = np.zeros((2000, 2000, 3), np.uint8)
    grey = np.zeros((3000, 3000), np.float32)
    status = open("/proc/self/status").read()
    size = int(re.search(r"VmSize:\\s+(\\d+) kB", status).group(1)) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + picture.nbytes // 2, resource.RLIM_INFINITY))
    calls = {
        "restore": lambda image: nivelux.restore(image),
        "enhance": lambda image: nivelux.enhance(image, clahe=2.0),
        "clahe": lambda image: nivelux.clahe(image, 2.0),
        "write": lambda image: nivelux.write(sys.argv[1] + "/out.png", image),
    }
    for name, call in calls.items():
        for image in (picture[:, ::-1], grey[::-1, :]):
            try:
                call(image)
                print(name, "returned")
            except MemoryError as error:
                print(name, "MemoryError", error)
""")


def test_an_array_whose_copy_cannot_be_made_raises_memory_error(tmp_path):
    ran = subprocess.run([sys.executable, "-c", MEMORY_LIMITED_CALLS, str(tmp_path)],
                         capture_output=True, text=True, check=False, env=os.environ)
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert [line.split(" ")[:2] for line in lines] == [
        [name, "MemoryError"] for name in ("restore", "enhance", "clahe", "write") for _ in "ab"]
    assert all("contiguous copy" in line for line in lines)
    assert list(tmp_path.iterdir()) == []


# Each path is read in a child of its own, which the test ends if it waits: a FIFO that is
# opened blocks until something writes to it, and nothing here ever does.
READ_IN_A_CHILD = textwrap.dedent("""
    import sys
    import nivelux
    try:
        nivelux.read(sys.argv[1])
        print("returned")
    except Exception as error:
        print(type(error).__name__, error.errno if isinstance(error, OSError) else "-", error)
""")


def make_fifo(folder):
    os.mkfifo(folder / "fifo.png")
    return folder / "fifo.png"


def make_loop(folder):
    os.symlink(folder / "b.png", folder / "a.png")
    os.symlink(folder / "a.png", folder / "b.png")
    return folder / "a.png"


def make_text(folder):
    (folder / "notes.png").write_text("not a picture")
    return folder / "notes.png"


@pytest.mark.parametrize("make, exception, number, words", [
    (lambda folder: folder / "missing.png", "FileNotFoundError", "2", "no such file"),
    (lambda folder: folder, "IsADirectoryError", "21", "a folder"),
    (make_fifo, "OSError", "None", "a FIFO, not a file"),
    (lambda folder: "/dev/null", "OSError", "None", "a device, not a file"),
    (make_loop, "OSError", "40", "a loop of symbolic links"),
    (make_text, "ValueError", "-", "not an image OpenCV can read"),
], ids=["missing", "folder", "fifo", "device", "link loop", "not an image"])
def test_reading_refusals_name_their_cause(tmp_path, make, exception, number, words):
    path = make(tmp_path)
    ran = subprocess.run([sys.executable, "-c", READ_IN_A_CHILD, str(path)], capture_output=True,
                         text=True, check=False, env=os.environ, timeout=60)
    assert ran.returncode == 0, ran.stderr
    said = ran.stdout.strip().split(" ", 2)
    assert said[:2] == [exception, number], ran.stdout
    assert words in said[2] and str(path) in said[2], ran.stdout


def test_a_dicom_file_that_gives_no_picture_is_refused_with_the_batch_programs_reason(
        tmp_path, batch_program):
    whole = dicom_file(tmp_path / "whole.dcm", fundus_like(30, 40, 3, np.uint8, seed=2))
    cut = tmp_path / "cut.dcm"
    cut.write_bytes(whole.read_bytes()[:-500])
    files = [dicom_file(tmp_path / "empty.dcm", None), cut]
    ran = subprocess.run([str(batch_program), "-o", str(tmp_path / "out"), *map(str, files)],
                         capture_output=True, text=True, check=False)
    reasons = dict(line.removeprefix("failed ").split(": ", 1)
                   for line in ran.stdout.splitlines())
    assert set(reasons.values()) == {"no picture in the DICOM file", "DICOM data cut short"}
    for path in files:
        with pytest.raises(ValueError) as raised:
            nivelux.read(path)
        assert str(raised.value) == f"{path}: {reasons[str(path)]}"


def test_a_header_declaring_more_than_memory_is_refused_before_decoding(tmp_path):
    header_only = tmp_path / "huge.png"
    rows = zlib.compress(b"\x00" * 4)
    header_only.write_bytes(png_header(200_000, 200_000, 8, 2) + png_chunk(b"IDAT", rows)
                            + png_chunk(b"IEND", b""))
    with pytest.raises(MemoryError, match="too large"):
        nivelux.read(header_only)


GOOD = {"p": 0.34, "q": 0.6, "K": 0.04, "clahe": None}


@pytest.mark.parametrize("name, image, options, exception, words", [
    ("out.xyz", COLOUR, {}, ValueError, "cannot write .xyz"),
    ("out", COLOUR, {}, ValueError, "no extension"),
    ("out.bmp", COLOUR.astype(np.uint16), {}, ValueError, ".bmp files cannot hold 16-bit"),
    ("missing/out.png", COLOUR, {}, OSError, "could not write"),
    ("out.png", COLOUR, {"source": "missing.png"}, FileNotFoundError, "missing.png"),
    ("out.png", COLOUR, {"settings": dict(GOOD, p=0.35)}, ValueError, "nearest are 0.34"),
    ("out.png", COLOUR, {"settings": {"q": 0.6, "K": 0.04}}, ValueError, "\"p\""),
    ("out.png", COLOUR, {"settings": [0.34, 0.6, 0.04]}, TypeError, "dict"),
    ("out.png", np.zeros((8, 8, 6), np.uint8), {}, ValueError, "shape"),
])
def test_writing_refusals(tmp_path, monkeypatch, name, image, options, exception, words):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exception) as raised:
        nivelux.write(tmp_path / name, image, **options)
    assert words in str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_the_source_is_never_written_over(tmp_path):
    photo = tmp_path / "IMG_4711.png"
    nivelux.write(photo, COLOUR)
    original = photo.read_bytes()
    (tmp_path / "day").mkdir()
    (tmp_path / "day" / "link.png").symlink_to(photo)
    os.link(photo, tmp_path / "day" / "hard.png")
    for target in [photo, tmp_path / "day" / ".." / "IMG_4711.png",
                   tmp_path / "day" / "link.png", tmp_path / "day" / "hard.png"]:
        with pytest.raises(ValueError, match="source photo's own file"):
            nivelux.write(target, COLOUR + 50, source=photo)
        assert photo.read_bytes() == original
    nivelux.write(tmp_path / "IMG_4711p.png", COLOUR + 50, source=photo)
    assert photo.read_bytes() == original


def test_a_precision_the_format_cannot_hold_is_warned_of(tmp_path):
    picture = np.linspace(0, 1, 8 * 8 * 3).reshape(8, 8, 3)
    with pytest.warns(UserWarning, match="32-bit float"):
        nivelux.write(tmp_path / "out.tiff", picture)
    np.testing.assert_array_equal(nivelux.read(tmp_path / "out.tiff"), picture.astype(np.float32))


def test_a_jpeg_cut_short_is_read_with_a_warning_in_words(tmp_path):
    photo = tmp_path / "photo.jpg"
    nivelux.write(photo, np.random.default_rng(1).integers(0, 255, (240, 320, 3), np.uint8))
    whole = photo.read_bytes()
    cut = tmp_path / "cut.jpg"
    cut.write_bytes(whole[:len(whole) // 2])
    with pytest.warns(UserWarning, match="damaged or cut short: the picture is incomplete"):
        picture = nivelux.read(cut)
    assert picture.shape == (240, 320, 3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nivelux.read(photo)
