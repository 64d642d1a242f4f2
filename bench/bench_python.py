#!/usr/bin/env python3
"""nivelux.restore against the same filter written with scipy.fft, as a researcher would.

    PYTHONPATH=build/python bench_python.py [--runs 5]

Two tables, in one run:
- per photo, at 1411 x 1411, 3000 x 4000 and 3456 x 5184 (8-bit BGR): the median time of
  nivelux.restore and of scipy.fft's rfft2/irfft2 with as many workers as the cores this process
  may run on (WORKERS) on the same array, each run interleaved with the other, and the peak
  resident size of a process that restores one photo;
- a folder of 16 photos (.npy, all three sizes): a four-thread pool of nivelux.restore against a
  four-process pool of the scipy restoration, each measured as a whole, wall time and peak memory
  (the thread pool's process; the process pool's parent and workers added up, as they are alive
  together).

Ratios are scipy's figure over nivelux's: above 1 means nivelux is faster or smaller. The end
gives the per-photo figures again as Markdown rows of bench_batch's table (nivelux's time over
scipy's, the memory each restoration added), for bench.sh to gather.
"""

import argparse
import concurrent.futures
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import batch_reference  # noqa: E402 (the same filter and restoration as the batch's reference)

SIZES = [(1411, 1411), (3000, 4000), (3456, 5184)]
P, Q, K = 0.34, 0.60, 0.04
# scipy's workers=-1 would count all of the machine's cores, not the ones this process has.
WORKERS = len(os.sched_getaffinity(0))


def photo(rows, cols, seed):
    """A smooth, noisy 8-bit BGR picture, a disc on a dark ground like a fundus photo."""
    rng = np.random.default_rng(seed)
    y, x = np.ogrid[:rows, :cols]
    radius = np.hypot((y - rows / 2) / (rows / 2), (x - cols / 2) / (cols / 2))
    disc = np.clip(1.2 - radius, 0, 1)[:, :, None] * np.array([60, 110, 200])
    noise = rng.normal(0, 8, (rows, cols, 3))
    return np.clip(disc + noise, 0, 255).astype(np.uint8)


def scipy_restore(image, workers):
    """The whole restoration of one photo, its filter included, as nivelux.restore does it."""
    return batch_reference.restore(
        image, batch_reference.restoration_filter(*image.shape[:2], P, Q, K), workers)


def nivelux_restore(image):
    import nivelux

    return nivelux.restore(image, p=P, q=Q, K=K)


def peak_kib():
    """This process's peak resident size (VmHWM), which, unlike getrusage's, starts afresh at exec
    rather than keeping the peak of the parent that forked it."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


# The children: each measures one thing in a process of its own and prints its figures.


def child_one(which, path):
    image = np.load(path)
    if which == "nivelux":
        import nivelux  # noqa: F401 (loaded before the baseline, as scipy is)
    before = peak_kib()
    if which == "nivelux":
        nivelux_restore(image)
    elif which == "scipy":
        scipy_restore(image, WORKERS)
    print(before, peak_kib())


def scipy_task(path):
    scipy_restore(np.load(path), 1)
    return os.getpid(), peak_kib()


def nivelux_task(path):
    nivelux_restore(np.load(path))


def child_pool(which, folder):
    paths = sorted(pathlib.Path(folder).glob("*.npy"))
    started = time.perf_counter()
    if which == "nivelux":
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(nivelux_task, paths))
        memory = peak_kib()
    else:
        workers = {}
        with concurrent.futures.ProcessPoolExecutor(4) as pool:
            for pid, peak in pool.map(scipy_task, paths):
                workers[pid] = max(workers.get(pid, 0), peak)
        memory = peak_kib() + sum(workers.values())
    print(time.perf_counter() - started, memory)


# The parent: runs the children, interleaved, and prints the tables.


def run_child(*args):
    out = subprocess.run([sys.executable, __file__, "--child", *map(str, args)],
                         check=True, capture_output=True, text=True).stdout
    return [float(v) for v in out.split()]


def per_photo(runs, folder, table):
    print("per photo, 8-bit BGR, medians of", runs, "interleaved runs, scipy on", WORKERS,
          "workers")
    print(f"{'size':>12} {'nivelux s':>10} {'scipy s':>10} {'speed':>7} "
          f"{'nivelux MiB':>12} {'scipy MiB':>10} {'memory':>7}")
    for rows, cols in SIZES:
        image = photo(rows, cols, 1)
        # The children read the photo as it is, so that their peak is not the making of it.
        path = pathlib.Path(folder) / f"photo{rows}x{cols}.npy"
        np.save(path, image)
        times = {"nivelux": [], "scipy": []}
        nivelux_restore(image)  # the plan and the pool made once, as in any longer run
        for _ in range(runs):
            for which, run in (("nivelux", nivelux_restore),
                               ("scipy", lambda i: scipy_restore(i, WORKERS))):
                started = time.perf_counter()
                run(image)
                times[which].append(time.perf_counter() - started)
        peaks = {}
        for which in ("nivelux", "scipy"):
            # The peak of the process, and what the restoration added to the picture and imports.
            samples = [run_child("one", which, path) for _ in range(3)]
            peaks[which] = statistics.median(s[1] for s in samples) / 1024
            peaks[which + "_added"] = statistics.median(s[1] - s[0] for s in samples) / 1024
        tn, ts = statistics.median(times["nivelux"]), statistics.median(times["scipy"])
        print(f"{rows:>5} x {cols:<5} {tn:>10.3f} {ts:>10.3f} {ts / tn:>6.2f}x "
              f"{peaks['nivelux']:>12.0f} {peaks['scipy']:>10.0f} "
              f"{peaks['scipy'] / peaks['nivelux']:>6.2f}x")
        print(f"{'':>12} {'':>10} {'':>10} {'':>7} "
              f"{peaks['nivelux_added']:>11.0f}+ {peaks['scipy_added']:>9.0f}+ "
              f"{peaks['scipy_added'] / peaks['nivelux_added']:>6.2f}x  (added by the restoration)")
        table.append(table_row(rows, cols, tn, ts, peaks))


def table_row(rows, cols, tn, ts, peaks):
    return (f"| `nivelux.restore` {rows}×{cols} in Python | {tn / ts:.2f} | | "
            f"{peaks['nivelux_added']:.0f} MB / {peaks['scipy_added']:.0f} MB added "
            f"({peaks['nivelux']:.0f} / {peaks['scipy']:.0f} MB a process) |")


def pools(runs):
    with tempfile.TemporaryDirectory() as folder:
        for i in range(16):
            rows, cols = SIZES[i % len(SIZES)]
            np.save(pathlib.Path(folder) / f"photo{i:02}.npy", photo(rows, cols, i))
        results = {"nivelux": [], "scipy": []}
        for _ in range(runs):
            for which in results:
                results[which].append(run_child("pool", which, folder))
    tn = statistics.median(r[0] for r in results["nivelux"])
    ts = statistics.median(r[0] for r in results["scipy"])
    mn = statistics.median(r[1] for r in results["nivelux"]) / 1024
    ms = statistics.median(r[1] for r in results["scipy"]) / 1024
    print("16 photos, a four-thread nivelux pool against a four-process scipy pool")
    print(f"{'':>12} {'nivelux':>10} {'scipy':>10} {'ratio':>7}")
    print(f"{'wall s':>12} {tn:>10.2f} {ts:>10.2f} {ts / tn:>6.2f}x")
    print(f"{'peak MiB':>12} {mn:>10.0f} {ms:>10.0f} {ms / mn:>6.2f}x")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind, which, *rest = sys.argv[2:]
        if kind == "one":
            child_one(which, rest[0])
        else:
            child_pool(which, rest[0])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    table = []
    with tempfile.TemporaryDirectory() as folder:
        per_photo(args.runs, folder, table)
    pools(args.runs)
    print()
    print("\n".join(table))


if __name__ == "__main__":
    main()
