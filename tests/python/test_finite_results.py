"""A picture that cannot be enhanced to finite values is refused with the place of its first NaN
or infinity, in the module and the batch program alike; every finite picture gives a finite one."""

import subprocess
import sys

import numpy as np
import pytest

import nivelux
from conftest import fundus_like

ORDINARY = fundus_like(20, 24, 3, np.float64, seed=11)

CALLS = {
    "restore": lambda image: nivelux.restore(image),
    "enhance": lambda image: nivelux.enhance(image, clahe=2.0),
    "clahe": lambda image: nivelux.clahe(image, 3.0),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("huge", [1e39, 1e50, sys.float_info.max])
def test_one_sample_beyond_single_precision_gives_a_finite_picture(call, huge):
    picture = ORDINARY.copy()
    picture[7, 9, 1] = huge
    result = call(picture)
    assert np.isfinite(result).all()
    assert huge / 100 < result.max() <= huge


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("power", [300, -300])
def test_a_picture_scaled_by_a_power_of_two_gives_its_result_scaled(call, power):
    scale = 2.0 ** power
    np.testing.assert_array_equal(call(ORDINARY * scale), call(ORDINARY) * scale)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_nan_or_infinity_is_refused_with_its_place(call, dtype):
    picture = ORDINARY.astype(dtype)
    picture[13, 2, 0] = np.nan
    picture[4, 21, 2] = -np.inf
    with pytest.raises(ValueError) as raised:
        call(picture)
    assert str(raised.value) == ("the picture holds NaN or infinite samples; the first, -inf, is "
                                 "at row 4, column 21, channel 2, counted from 0")


MARK = 0.123456789012345


def grey_double_tiff(path, sample):
    """A grey 64-bit float TIFF holding `sample` at row 5, column 6: written with a mark there,
    whose bytes are then replaced, as the module refuses to write a NaN."""
    picture = fundus_like(16, 18, 1, np.float64, seed=12)[:, :, 0]
    picture[5, 6] = MARK
    nivelux.write(path, picture)
    data = path.read_bytes()
    mark = np.float64(MARK).tobytes()
    assert data.count(mark) == 1
    path.write_bytes(data.replace(mark, np.float64(sample).tobytes()))
    read = nivelux.read(path)
    assert read.dtype == np.float64 and np.array_equal(read[5, 6], [sample] * 3, equal_nan=True)
    return path


# A refused sample is named as the reason names it.
@pytest.mark.parametrize("sample, named", [(np.nan, "NaN"), (np.inf, "inf"), (1e50, None)])
def test_the_batch_refuses_a_tiff_with_nan_and_enhances_one_with_a_huge_sample(
        tmp_path, batch_program, sample, named):
    source = grey_double_tiff(tmp_path / "photo.tiff", sample)
    ran = subprocess.run([str(batch_program), "-o", str(tmp_path / "out"), str(source)],
                         capture_output=True, text=True, check=False)
    outputs = list((tmp_path / "out").glob("photo*.tiff"))
    if named is None:
        assert ran.returncode == 0, ran.stderr
        assert len(outputs) == 1
        result = nivelux.read(outputs[0])
        assert np.isfinite(result).all() and 1 < result.max() <= 1e50
    else:
        assert ran.returncode == 1
        assert outputs == []
        assert (f"failed {source}: enhancement failed: the picture holds NaN or infinite samples;"
                f" the first, {named}, is at row 5, column 6, channel 0") in ran.stdout


def test_a_double_beyond_a_floats_range_is_not_written_as_an_infinity(tmp_path):
    picture = ORDINARY.copy()
    picture[3, 4, 0] = 1e50
    with pytest.raises(ValueError, match=".tiff files cannot hold 64-bit float samples"):
        nivelux.write(tmp_path / "out.tiff", nivelux.restore(picture))
    assert list(tmp_path.iterdir()) == []
