"""Photos made for the tests, written by a PNG encoder of the tests' own, and the batch program."""

import os
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_header(width: int, height: int, bit_depth: int, colour_type: int) -> bytes:
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth,
                                             colour_type, 0, 0, 0)))


# PNG colour types by channel count: grey, grey and alpha, RGB, RGBA.
PNG_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}


def write_png(path: Path, image: np.ndarray) -> Path:
    """Writes a uint8 or uint16 H x W x C image given in BGR(A) order, unfiltered."""
    pixels = image if image.ndim == 3 else image[:, :, None]
    height, width, channels = pixels.shape
    if channels >= 3:
        pixels = pixels[:, :, [2, 1, 0, 3][:channels]]
    samples = np.ascontiguousarray(pixels, dtype=">u2" if image.dtype == np.uint16 else "u1")
    rows = b"".join(b"\x00" + samples[r].tobytes() for r in range(height))
    path.write_bytes(png_header(width, height, 8 * image.itemsize, PNG_COLOUR_TYPES[channels])
                     + png_chunk(b"IDAT", zlib.compress(rows))
                     + png_chunk(b"IEND", b""))
    return path


def png_channels(path: Path) -> int:
    colour_type = path.read_bytes()[25]
    return {value: key for key, value in PNG_COLOUR_TYPES.items()}[colour_type]


def fundus_like(rows: int, cols: int, channels: int, dtype, seed: int) -> np.ndarray:
    """A bright disc on black with blurred vessels and noise: the structure of a fundus photo."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    radius = np.hypot((y - rows / 2) / rows, (x - cols / 2) / cols)
    disc = np.clip(1.2 - 2.4 * radius, 0, 1)
    vessels = 0.3 * np.sin(x / 3.0 + seed) * np.cos(y / 5.0)
    channel_gain = np.array([0.35, 0.55, 0.9, 1.0])[:channels]
    level = np.clip(disc[:, :, None] * (channel_gain + vessels[:, :, None])
                    + 0.05 * rng.standard_normal((rows, cols, channels)), 0, 1)
    if np.issubdtype(dtype, np.floating):
        return level.astype(dtype)
    return (level * np.iinfo(dtype).max).astype(dtype)


@pytest.fixture(scope="session")
def batch_program() -> Path:
    path = os.environ.get("NIVELUX_BATCH")
    if not path:
        pytest.skip("NIVELUX_BATCH names no batch program")
    return Path(path)


@pytest.fixture(scope="session")
def run_batch(batch_program):
    def run(*arguments):
        done = subprocess.run([str(batch_program), *map(str, arguments)],
                              capture_output=True, text=True, check=False)
        assert done.returncode == 0, done.stderr
        return done
    return run
