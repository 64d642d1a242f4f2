"""Photos made for the tests, written by a PNG encoder of the tests' own, and the batch program."""

import atexit
import os
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

import numpy as np
import pytest

# The module keeps the plans of sizes it meets again and again in the user's cache folder; the
# tests' plans go to a temporary one, set before any test loads the module.
os.environ["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="nivelux-test-cache-")
atexit.register(shutil.rmtree, os.environ["XDG_CACHE_HOME"], ignore_errors=True)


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


def dicom_element(group: int, element: int, vr: bytes, value: bytes) -> bytes:
    """One element in explicit VR little endian, its value padded to an even length."""
    if len(value) % 2:
        value += b"\x00" if vr in (b"UI", b"OB") else b" "
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", group, element, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, element, vr, len(value)) + value


SECONDARY_CAPTURE = b"1.2.840.10008.5.1.4.1.1.7"


def dicom_file(path: Path, pixels: "np.ndarray | None", instance: bytes = b"2.25.1",
               declared: "tuple[int, int] | None" = None, deflated: bool = False) -> Path:
    """A Secondary Capture instance of uint8 RGB `pixels` (H x W x 3, in RGB order), or one
    without a picture when `pixels` is None, in explicit VR little endian (deflated when
    `deflated`); its header declares the pixels' rows and columns, or `declared`."""
    syntax = b"1.2.840.10008.1.2.1.99" if deflated else b"1.2.840.10008.1.2.1"
    meta = (dicom_element(0x0002, 0x0001, b"OB", b"\x00\x01")
            + dicom_element(0x0002, 0x0002, b"UI", SECONDARY_CAPTURE)
            + dicom_element(0x0002, 0x0003, b"UI", instance)
            + dicom_element(0x0002, 0x0010, b"UI", syntax))
    data = (dicom_element(0x0008, 0x0016, b"UI", SECONDARY_CAPTURE)
            + dicom_element(0x0008, 0x0018, b"UI", instance)
            + dicom_element(0x0008, 0x0060, b"CS", b"OT")
            + dicom_element(0x0010, 0x0010, b"PN", b"Test^Nivelux"))
    if pixels is not None:
        rows, cols = declared or pixels.shape[:2]
        data += (dicom_element(0x0028, 0x0002, b"US", struct.pack("<H", 3))
                 + dicom_element(0x0028, 0x0004, b"CS", b"RGB")
                 + dicom_element(0x0028, 0x0006, b"US", struct.pack("<H", 0))
                 + dicom_element(0x0028, 0x0010, b"US", struct.pack("<H", rows))
                 + dicom_element(0x0028, 0x0011, b"US", struct.pack("<H", cols))
                 + dicom_element(0x0028, 0x0100, b"US", struct.pack("<H", 8))
                 + dicom_element(0x0028, 0x0101, b"US", struct.pack("<H", 8))
                 + dicom_element(0x0028, 0x0102, b"US", struct.pack("<H", 7))
                 + dicom_element(0x0028, 0x0103, b"US", struct.pack("<H", 0))
                 + dicom_element(0x7FE0, 0x0010, b"OB",
                                 np.ascontiguousarray(pixels, np.uint8).tobytes()))
    if deflated:
        compress = zlib.compressobj(wbits=-15)
        data = compress.compress(data) + compress.flush()
    path.write_bytes(b"\x00" * 128 + b"DICM"
                     + dicom_element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta)))
                     + meta + data)
    return path
