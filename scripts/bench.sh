#!/usr/bin/env bash
# Builds Nivelux in Release and runs every benchmark, each printing its table of medians.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${NIVELUX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVELUX_BUILD_BENCH=ON
cmake --build "$build_dir"

# bench_batch adds a row for another build of nivelux-batch named by NIVELUX_BATCH_BEFORE, and
# one for bench/batch_reference.py when a python3 with scipy and cv2 is found.
# The machine may be shared: medians of five runs, interleaved so that a burst of load from
# elsewhere does not fall on one variant alone.
for bench in "$build_dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true
done

# Peak memory of a process that reads a 3456 x 5184 8-bit BGR image and restores it once.
if [ -x /usr/bin/time ] && [ -x "$build_dir/bench/restore_once" ]; then
  image=$(mktemp --suffix=.bmp)
  trap 'rm -f "$image"' EXIT
  "$build_dir/bench/make_test_image" 3456 5184 "$image"
  echo "== restore_once, 3456 x 5184 x 3, 8-bit"
  /usr/bin/time -v "$build_dir/bench/restore_once" "$image" 2>&1 |
    grep -E 'restored|Maximum resident set size|Elapsed'
fi

# The Python module against the same filter written with scipy.fft, when Debian's python3 has
# scipy (python3-scipy) and the module was built.
if /usr/bin/python3 -c 'import scipy' 2> /dev/null && [ -d "$build_dir/python" ]; then
  echo "== bench_python.py"
  PYTHONPATH="$build_dir/python" /usr/bin/python3 bench/bench_python.py
fi
