"""nivelux gives, file for file, what nivelux-batch writes for the same photos and settings."""

import numpy as np
import pytest

import nivelux
from conftest import fundus_like, png_channels, write_png

# Kinds of photo the batch program meets: colour at both integer depths, grey, colour with alpha.
PHOTOS = {
    "colour8": (3, np.uint8),
    "colour16": (3, np.uint16),
    "grey8": (1, np.uint8),
    "alpha8": (4, np.uint8),
}

SETTINGS = [
    {"p": 0.34, "q": 0.6, "K": 0.04, "clahe": None},
    {"p": 0.24, "q": 0.94, "K": 0.1, "clahe": None},
    {"p": 0.44, "q": 0.02, "K": 0.01, "clahe": None},
    {"p": 0.3, "q": 0.5, "K": 0.07, "clahe": 2.0},
]


def batch_arguments(settings):
    arguments = ["-p", settings["p"], "-q", settings["q"], "-K", settings["K"]]
    if settings["clahe"] is not None:
        arguments += ["--clahe", settings["clahe"]]
    return arguments


@pytest.fixture(scope="module", params=SETTINGS, ids=lambda s: "-".join(map(str, s.values())))
def batch_run(request, tmp_path_factory, run_batch):
    """Sources (odd sizes, so that the half spectrum's last column is exercised) and the batch
    program's outputs for them."""
    settings = request.param
    sources = tmp_path_factory.mktemp("sources")
    outputs = tmp_path_factory.mktemp("outputs")
    for seed, (name, (channels, dtype)) in enumerate(PHOTOS.items()):
        write_png(sources / f"{name}.png", fundus_like(61, 83, channels, dtype, seed))
    run_batch(*batch_arguments(settings), "-j", 1, "-o", outputs, sources)
    suffix = "p" if settings["clahe"] is None else "c"
    return settings, sources, outputs, suffix


@pytest.mark.parametrize("name", PHOTOS)
def test_enhance_equals_the_batch_output(batch_run, name):
    settings, sources, outputs, suffix = batch_run
    source = sources / f"{name}.png"
    picture = nivelux.enhance(nivelux.read(source), **settings)
    np.testing.assert_array_equal(picture, nivelux.read(outputs / f"{name}{suffix}.png"))


@pytest.mark.parametrize("name", PHOTOS)
def test_written_file_equals_the_batch_file(batch_run, name, tmp_path):
    settings, sources, outputs, suffix = batch_run
    source = sources / f"{name}.png"
    written = tmp_path / f"{name}{suffix}.png"
    nivelux.write(written, nivelux.enhance(nivelux.read(source), **settings),
                  source=source, settings=settings)
    expected = outputs / f"{name}{suffix}.png"
    assert png_channels(written) == png_channels(expected)
    assert written.read_bytes() == expected.read_bytes()


@pytest.mark.parametrize("dtype", [np.uint16, np.float32])
def test_clahe_takes_deeper_samples(dtype):
    picture = nivelux.enhance(fundus_like(40, 48, 3, dtype, 7), clahe=2.0)
    assert picture.dtype == dtype
