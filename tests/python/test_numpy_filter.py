"""The restoration agrees with the filter written out again in numpy from its definition:
H = exp(-(u^2 + v^2)^p * (A/2)^p / 2), A = sqrt(((1 - q) / q)^2 * Gamma(1/p) / Gamma(3/p)) on
integer frequency-bin indices, inverted as W = H / (H^2 + K/10); the result clipped to
[0, ceiling] (the type's maximum, or a float picture's largest sample) and integers truncated."""

import math

import numpy as np
import pytest

import nivelux
from conftest import fundus_like


def numpy_restoration(image, p, q, K):
    rows, cols = image.shape[:2]
    v = np.fft.fftfreq(rows) * rows
    u = np.fft.fftfreq(cols) * cols
    squared_radius = v[:, None] ** 2 + u[None, :] ** 2
    width = math.sqrt(((1 - q) / q) ** 2 * math.gamma(1 / p) / math.gamma(3 / p))
    h = np.exp(-(squared_radius ** p) * (width / 2) ** p / 2)
    w = h / (h * h + K / 10)
    samples = image.astype(np.float32).astype(np.float64)
    restored = np.real(np.fft.ifft2(np.fft.fft2(samples, axes=(0, 1)) * w[:, :, None],
                                    axes=(0, 1)))
    if np.issubdtype(image.dtype, np.integer):
        ceiling = np.iinfo(image.dtype).max
    else:
        ceiling = image.max() or 1.0
    return np.clip(restored, 0, ceiling)


CASES = [
    # dtype, rows, cols, p, q, K
    (np.uint8, 64, 64, 0.34, 0.6, 0.04),
    (np.uint8, 61, 83, 0.24, 0.94, 0.1),
    (np.uint8, 50, 37, 0.44, 0.02, 0.01),
    (np.uint16, 45, 70, 0.3, 0.3, 0.07),
    (np.float32, 40, 51, 0.4, 0.8, 0.04),
    (np.float64, 33, 48, 0.26, 0.5, 0.1),
    # Lengths with a prime factor above 31 go through a chirp convolution, rows in pairs: an
    # even one, an odd count of rows, and a picture of one row.
    (np.uint8, 47, 166, 0.34, 0.6, 0.04),
    (np.uint16, 74, 149, 0.3, 0.3, 0.07),
    (np.float32, 1, 37, 0.4, 0.8, 0.04),
]


@pytest.mark.parametrize("dtype, rows, cols, p, q, K", CASES)
def test_restoration_agrees_with_numpy_within_one_level(dtype, rows, cols, p, q, K):
    image = fundus_like(rows, cols, 3, dtype, seed=rows)
    expected = numpy_restoration(image, p, q, K)
    restored = nivelux.restore(image, p=p, q=q, K=K)
    assert restored.dtype == image.dtype and restored.shape == image.shape
    # One level of an integer type; for float pictures, one level of 16 bits of their range.
    level = 1.0 if np.issubdtype(dtype, np.integer) else float(image.max()) / 65535
    np.testing.assert_allclose(restored, expected, rtol=0, atol=level)


def test_restoration_changes_the_picture():
    # Guards the comparison above against a filter that is the identity on both sides.
    image = fundus_like(64, 64, 3, np.uint8, seed=1)
    assert np.abs(nivelux.restore(image).astype(int) - image).max() > 10
