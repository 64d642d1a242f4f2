"""Sizes restored again and again get measured plans, kept in the programs' cache file: the
results stay those of the first call, a process that never repeats a size writes nothing, and a
damaged or unwritable cache never stops a restoration. Each case runs in a process of its own,
whose cache folder is a temporary one."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import fundus_like
from test_numpy_filter import numpy_restoration

P, Q, K = 0.34, 0.6, 0.04
# The deadline for a size's restorations to earn measured plans; they need a few seconds.
DEADLINE = 240

# The child restores photos made as the tests make them, saved beside the cache by the parent.
CHILD = textwrap.dedent("""
    import concurrent.futures, glob, os, sys, time
    import numpy as np
    import nivelux

    folder, mode = sys.argv[1], sys.argv[2]
    P, Q, K = 0.34, 0.6, 0.04
    cache = glob.escape(os.environ["XDG_CACHE_HOME"]) + "/nivelux/fft-wisdom-*"

    def restore(name):
        return nivelux.restore(np.load(os.path.join(folder, name + ".npy")), p=P, q=Q, K=K)

    def kept():
        return {path: open(path, "rb").read() for path in glob.glob(cache)}

    def until_kept(call, deadline):
        # Restores until the cache file appears or changes, or the deadline passes; the results
        # differ from the first by at most this much.
        before = kept()
        first = call()
        worst, started = 0, time.monotonic()
        while kept() == before and time.monotonic() - started < deadline:
            worst = max(worst, int(np.abs(call().astype(int) - first).max()))
        np.save(os.path.join(folder, "first.npy"), first)
        np.save(os.path.join(folder, "later.npy"), call())
        return worst

    if mode == "once each":
        for name in sys.argv[3:]:
            restore(name)
    elif mode == "repeated":
        print(until_kept(lambda: restore("repeated"), float(sys.argv[3])))
    elif mode == "threads":
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            def four_at_once():
                results = list(pool.map(restore, ["repeated", "other"] * 2))
                assert np.array_equal(results[1], results[3])
                return results[0] if np.array_equal(results[0], results[2]) else results[0] * 0
            print(until_kept(four_at_once, float(sys.argv[3])))
    print("files", len(glob.glob(cache)))
""")


def run_child(cache_home, folder, *arguments):
    environment = dict(os.environ, XDG_CACHE_HOME=str(cache_home))
    done = subprocess.run([sys.executable, "-c", CHILD, str(folder), *map(str, arguments)],
                          capture_output=True, text=True, env=environment, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


@pytest.fixture
def photos(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    np.save(folder / "repeated.npy", fundus_like(192, 203, 3, np.uint8, seed=4))
    np.save(folder / "other.npy", fundus_like(97, 120, 3, np.uint8, seed=5))
    for rows in range(60, 65):
        np.save(folder / f"once{rows}.npy", fundus_like(rows, 70, 3, np.uint8, seed=rows))
    return folder


def cache_files(cache_home):
    return sorted((cache_home / "nivelux").glob("fft-wisdom-*"))


def check_results(folder, worst_difference):
    """Every result, the last (with measured plans) included, agrees with the first within one
    level, and with the restoration written out in numpy."""
    image = np.load(folder / "repeated.npy")
    first, later = np.load(folder / "first.npy"), np.load(folder / "later.npy")
    assert worst_difference <= 1
    assert np.abs(later.astype(int) - first).max() <= 1
    np.testing.assert_allclose(later, numpy_restoration(image, P, Q, K), rtol=0, atol=1)


def test_a_process_that_never_repeats_a_size_measures_and_writes_nothing(tmp_path, photos):
    out = run_child(tmp_path / "cache", photos, "once each", *[f"once{r}" for r in range(60, 65)])
    assert out == ["files", "0"]
    assert not (tmp_path / "cache" / "nivelux").exists()


@pytest.mark.parametrize("mode", ["repeated", "threads"])
def test_a_repeated_size_gets_measured_plans_in_the_cache_and_the_same_results(
        tmp_path, photos, mode):
    cache_home = tmp_path / "cache"
    worst, _, files = run_child(cache_home, photos, mode, DEADLINE)
    assert files == "1", "the size's plans never reached the cache file"
    check_results(photos, int(worst))
    (wisdom,) = cache_files(cache_home)
    assert wisdom.read_text().startswith("(fftw-3")
    if mode == "threads":
        return  # the file may hold one of the two sizes so far: the first to reach its budget
    # Another process starts with the file's plans: it measures nothing new and leaves the file
    # as it was.
    before = wisdom.read_bytes()
    worst, _, files = run_child(cache_home, photos, "repeated", 10)
    assert files == "1" and wisdom.read_bytes() == before
    check_results(photos, int(worst))


def test_a_damaged_cache_file_is_replaced_by_measured_plans(tmp_path, photos):
    cache_home = tmp_path / "cache"
    run_child(cache_home, photos, "repeated", DEADLINE)
    (wisdom,) = cache_files(cache_home)
    damaged = b"(fftw-3.3 fftw_wisdom #x1 #x2\n  (fftw_codelet_n1_64 0 #x\x00\xff garbage"
    wisdom.write_bytes(damaged)
    # Nothing in the file is taken: the size is counted afresh and measured again.
    worst, _, files = run_child(cache_home, photos, "repeated", DEADLINE)
    check_results(photos, int(worst))
    assert files == "1" and wisdom.read_bytes() != damaged
    assert wisdom.read_text().startswith("(fftw-3")


def test_a_cache_that_cannot_be_written_leaves_restorations_as_they_are(tmp_path, photos):
    # A file where the cache folder should be: neither the folder nor the file can be made.
    blocked = tmp_path / "blocked"
    blocked.write_text("not a folder")
    # Restorations go on past the budget that measures the size, whose plans then find no file.
    worst, _, files = run_child(blocked, photos, "repeated", 8)
    check_results(photos, int(worst))
    assert files == "0" and blocked.read_text() == "not a folder"
