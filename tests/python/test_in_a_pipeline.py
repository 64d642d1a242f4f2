"""What a research pipeline relies on: threads side by side, no copies, no leaks, every value
the window offers taken."""

import sys
import threading
import time
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nivelux
from conftest import dicom_file, fundus_like, write_png


def test_a_thread_pool_over_a_folder_equals_the_serial_run(tmp_path):
    for seed in range(8):
        write_png(tmp_path / f"photo{seed}.png",
                  fundus_like(90 + seed, 120 - seed, 3, np.uint8, seed))
    paths = sorted(tmp_path.glob("*.png"))

    def work(path):
        return nivelux.enhance(nivelux.read(path), p=0.3, clahe=2.0)

    serial = [work(path) for path in paths]
    with ThreadPoolExecutor(max_workers=4) as pool:
        pooled = list(pool.map(work, paths))
    for alone, together in zip(serial, pooled):
        np.testing.assert_array_equal(alone, together)


def test_other_threads_run_python_while_a_photo_is_restored():
    image = fundus_like(1500, 1500, 3, np.uint8, seed=3)
    started = threading.Event()

    def restore():
        started.set()
        return nivelux.restore(image)

    with ThreadPoolExecutor(max_workers=1) as pool:
        future = pool.submit(restore)
        started.wait()
        turns = 0
        while not future.done():
            turns += 1
        future.result()
    # Holding the GIL throughout would leave this thread a handful of turns at most.
    assert turns > 10_000


def turns_of_another_thread_during(call):
    """How often another thread ran Python while `call` ran. With the switch interval beyond any
    call's length, the interpreter never takes the GIL from a thread that holds it, so a call
    holding it throughout leaves the other thread no turn at all, on any machine."""
    state = {"turns": 0, "stop": False}

    def count():
        while not state["stop"]:
            state["turns"] += 1
            time.sleep(0.0001)  # hands the GIL back

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    other = threading.Thread(target=count)
    other.start()
    try:
        before = state["turns"]
        call()
        return state["turns"] - before
    finally:
        state["stop"] = True
        other.join()
        sys.setswitchinterval(interval)


@pytest.fixture(scope="module")
def large_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("large")
    picture = fundus_like(1500, 2000, 3, np.uint8, seed=13)
    write_png(folder / "photo.png", picture)
    dicom_file(folder / "photo.dcm", picture[:, :, ::-1])
    # Read no further than its header, which declares more than memory holds. Deflated, the
    # header is read by GDCM in a child process; plain, by a walk over its elements that takes
    # microseconds, too short for another thread's turn.
    dicom_file(folder / "huge.dcm", picture[:1, :1, ::-1], declared=(65535, 65535),
               deflated=True)
    return folder, picture


def test_a_call_holding_the_gil_leaves_another_thread_no_turn():
    assert turns_of_another_thread_during(lambda: bytes(200_000_000)) == 0


@pytest.mark.parametrize("call", [
    lambda folder, picture: nivelux.read(folder / "photo.png"),
    lambda folder, picture: nivelux.read(folder / "photo.dcm"),
    lambda folder, picture: pytest.raises(MemoryError, nivelux.read, folder / "huge.dcm"),
    lambda folder, picture: nivelux.write(folder / "out.png", picture),
    lambda folder, picture: nivelux.write(folder / "out.tiff", picture[:, ::-1],
                                          source=folder / "photo.png"),
    lambda folder, picture: nivelux.write(folder / "out.dcm", picture, source=folder / "photo.dcm"),
], ids=["read PNG", "read DICOM", "read a DICOM header", "write PNG", "write TIFF with source", "write DICOM"])
def test_other_threads_run_python_while_a_photo_is_read_or_written(large_files, call):
    # Against a baseline of no turns (see above): a DICOM file's header alone is read in a child
    # process, which takes milliseconds, and the rest takes tens of them at least.
    assert turns_of_another_thread_during(lambda: call(*large_files)) >= 1


def traced_peak(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_contiguous_input_is_read_in_place_and_other_input_copied_once():
    image = fundus_like(400, 500, 3, np.float64, seed=4)
    # numpy reports its allocations to tracemalloc; the results' samples are OpenCV's.
    assert traced_peak(lambda: nivelux.restore(image)) < image.nbytes / 10
    mirrored = image[:, ::-1]
    peak = traced_peak(lambda: nivelux.restore(mirrored))
    assert image.nbytes <= peak < 2 * image.nbytes


def test_results_own_their_samples():
    image = fundus_like(32, 32, 3, np.uint8, seed=5)
    kept = image.copy()
    restored = nivelux.restore(image)
    restored[:] = 0
    np.testing.assert_array_equal(image, kept)
    del restored  # the samples go with the array, which must not crash the interpreter


GREY = fundus_like(24, 20, 1, np.uint8, seed=6)[:, :, 0]


@pytest.mark.parametrize("call", [
    lambda image: nivelux.restore(image),
    lambda image: nivelux.restore(image[:, ::-1]),
    lambda image: nivelux.enhance(image, clahe=1.5),
    lambda image: nivelux.clahe(image, 3.0),
    lambda image: pytest.raises(ValueError, nivelux.restore, image, p=0.35),
])
def test_no_reference_is_leaked(call):
    image = GREY.copy()
    before = sys.getrefcount(image)
    for _ in range(1000):
        call(image)
    assert sys.getrefcount(image) == before


def slider_values(name):
    slider = nivelux.settings[name]
    count = round((slider["to"] - slider["from"]) / slider["step"]) + 1
    return [slider["from"] + i * slider["step"] for i in range(count)]


@pytest.mark.parametrize("name", ["p", "q", "K"])
def test_every_slider_value_is_taken_and_the_half_steps_refused(name):
    image = np.zeros((4, 4), np.uint8)
    values = slider_values(name)
    assert values[0] < values[-1]
    for value in values:
        nivelux.restore(image, **{name: value})
    step = nivelux.settings[name]["step"]
    for value in values[:-1]:
        with pytest.raises(ValueError, match="nearest"):
            nivelux.restore(image, **{name: value + step / 2})


@pytest.mark.parametrize("clip", nivelux.settings["clahe_clips"])
def test_every_clip_is_taken(clip):
    image = fundus_like(16, 16, 3, np.uint8, seed=8)
    assert nivelux.clahe(image, clip).shape == image.shape


def test_a_grey_picture_is_widened_and_written_grey(tmp_path):
    restored = nivelux.restore(GREY)
    assert restored.shape == GREY.shape + (3,)
    assert (restored == restored[:, :, :1]).all()
    nivelux.write(tmp_path / "grey.png", GREY)
    assert tmp_path.joinpath("grey.png").read_bytes()[25] == 0  # PNG colour type: grey
    np.testing.assert_array_equal(nivelux.read(tmp_path / "grey.png")[:, :, 1], GREY)


def test_a_grey_photos_clahe_version_is_written_grey(tmp_path):
    """CLAHE goes through Lab, whose way back leaves a grey picture's channels a level apart in
    places: the CLAHE version of a photo read grey is grey still, and written with one channel."""
    source = write_png(tmp_path / "grey.png", fundus_like(96, 128, 1, np.uint8, seed=11)[:, :, 0])
    enhanced = nivelux.enhance(nivelux.read(source), clahe=2.0)
    assert (enhanced == enhanced[:, :, :1]).all()
    nivelux.write(tmp_path / "greyc.png", enhanced, source=source)
    assert tmp_path.joinpath("greyc.png").read_bytes()[25] == 0  # PNG colour type: grey


def test_settings_are_recorded_in_the_file(tmp_path):
    image = fundus_like(16, 16, 3, np.uint8, seed=9)
    nivelux.write(tmp_path / "out.png", image, settings={"p": 0.3, "q": 0.5, "K": 0.07})
    assert b"http://nivelux.org/ns/1.0/" in tmp_path.joinpath("out.png").read_bytes()
