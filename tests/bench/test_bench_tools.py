"""floor_batch and batch_reference.py, the two programs bench_batch holds nivelux-batch against."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")

FLOOR = os.environ.get("FLOOR_BATCH", "")
REFERENCE = os.environ.get("BATCH_REFERENCE", "")


def smooth(rows, cols, dtype, seed):
    top = np.iinfo(dtype).max
    noise = np.random.default_rng(seed).uniform(0, top, (rows, cols, 3))
    return cv2.GaussianBlur(noise, (5, 5), 0).astype(dtype)


@pytest.fixture
def photos(tmp_path):
    """Odd and even sides, so that both of the bands' widths and odd row lengths are met."""
    folder = tmp_path / "in"
    folder.mkdir()
    lossless = {"a.png": smooth(37, 50, np.uint8, 1), "b.tif": smooth(33, 45, np.uint16, 2)}
    for name, image in lossless.items():
        cv2.imwrite(str(folder / name), image)
    cv2.imwrite(str(folder / "c.jpg"), smooth(40, 64, np.uint8, 3))
    return folder, lossless


def floor(tmp_path, folder, *options):
    out = tmp_path / "out"
    subprocess.run([FLOOR, "--wisdom", str(tmp_path / "wisdom"), *options,
                    "--output-dir", str(out), str(folder)], check=True, timeout=120)
    return out


@pytest.mark.skipif(not FLOOR, reason="FLOOR_BATCH names no floor_batch")
@pytest.mark.parametrize("scheme", ["2d", "rows_and_columns"])
@pytest.mark.parametrize("workers", ["1", "2"])
def test_floor_gives_back_each_photo_through_a_filter_of_ones(tmp_path, photos, scheme, workers):
    folder, lossless = photos
    out = floor(tmp_path, folder, "--scheme", scheme, "--workers", workers)
    for name, image in lossless.items():
        stem, extension = name.split(".")
        result = cv2.imread(str(out / f"{stem}p.{extension}"), cv2.IMREAD_UNCHANGED)
        assert result.dtype == image.dtype
        # Truncated to whole samples after the round trip, a sample may come back one below.
        difference = image.astype(int) - result.astype(int)
        assert difference.min() >= 0 and difference.max() <= 1, name
    assert cv2.imread(str(out / "cp.jpg")).shape == (40, 64, 3)
    assert not (tmp_path / "wisdom.schemes").exists()


@pytest.mark.skipif(not FLOOR, reason="FLOOR_BATCH names no floor_batch")
def test_floor_keeps_the_scheme_it_chose_for_each_size(tmp_path, photos):
    folder, _ = photos
    floor(tmp_path, folder, "--workers", "1")
    lines = (tmp_path / "wisdom.schemes").read_text().split("\n")
    chosen = {tuple(line.split()[:2]): line.split()[3] for line in lines if line}
    assert set(chosen) == {("37", "50"), ("33", "45"), ("40", "64")}
    assert set(chosen.values()) <= {"2d", "rows_and_columns"}
    assert (tmp_path / "wisdom").read_text().startswith("(fftw")
    # A second run chooses nothing again.
    kept = (tmp_path / "wisdom.schemes").stat().st_mtime_ns
    floor(tmp_path, folder, "--workers", "1")
    assert (tmp_path / "wisdom.schemes").stat().st_mtime_ns == kept


def reference(tmp_path, folder, *options):
    pytest.importorskip("scipy")
    out = tmp_path / "reference"
    subprocess.run([sys.executable, REFERENCE, *options, "--output-dir", str(out), str(folder)],
                   check=True, timeout=120, capture_output=True)
    return out


@pytest.mark.skipif(not REFERENCE, reason="BATCH_REFERENCE names no batch_reference.py")
def test_reference_scales_a_flat_picture_by_the_filters_value_at_zero_frequency(tmp_path):
    # H(0, 0) = 1, so W(0, 0) = 1 / (1 + K / 10): 1 / 1.004 at K = 0.04, the only frequency of a
    # flat picture; 200 / 1.004 = 199.2 and 50000 / 1.004 = 49800.8, truncated.
    folder = tmp_path / "in"
    folder.mkdir()
    cv2.imwrite(str(folder / "eight.tif"), np.full((30, 40, 3), 200, np.uint8))
    cv2.imwrite(str(folder / "sixteen.tif"), np.full((30, 40, 3), 50000, np.uint16))
    out = reference(tmp_path, folder, "--K", "0.04", "--workers", "1")
    eight = cv2.imread(str(out / "eightp.tif"), cv2.IMREAD_UNCHANGED)
    sixteen = cv2.imread(str(out / "sixteenp.tif"), cv2.IMREAD_UNCHANGED)
    assert eight.dtype == np.uint8 and (eight == 199).all()
    assert sixteen.dtype == np.uint16 and (sixteen == 49800).all()


@pytest.mark.skipif(not REFERENCE, reason="BATCH_REFERENCE names no batch_reference.py")
def test_reference_clahe_changes_the_lightness_and_keeps_each_depth(tmp_path, photos):
    folder, _ = photos
    plain = reference(tmp_path / "plain", folder)
    equalised = reference(tmp_path / "clahe", folder, "--clahe", "2.0")
    for name, depth in (("bp.tif", np.uint16), ("cp.jpg", np.uint8)):
        a = cv2.imread(str(plain / name), cv2.IMREAD_UNCHANGED)
        b = cv2.imread(str(equalised / name), cv2.IMREAD_UNCHANGED)
        assert a.dtype == b.dtype == depth and a.shape == b.shape
        assert not np.array_equal(a, b), name
