#!/usr/bin/env bash
# Builds Nivelux in Release and measures nivelux-batch and the Python module against the
# numpy/scipy peer (bench/batch_reference.py) and against the floor (bench/floor_batch), pinned
# with taskset to 4 cores and then to 2, and prints the table of each core count.
#
#     scripts/bench.sh [--quick] [--all]
#
# --quick: three repetitions of each row instead of five.
# --all:   afterwards, every other benchmark too, unpinned, with the peak memory of one restore.
# NIVELUX_BENCH_CORES: the core counts (default "4 2"); each runs on the last that many of the
#   cores this script may run on, or on the list NIVELUX_BENCH_CPUS_<count> names ("8-11").
# NIVELUX_BATCH_BEFORE: another build of nivelux-batch, given rows of its own.
# The floor's measured plans are kept in the build folder (bench/floor-wisdom*), so a later run
# measures nothing again; delete them to measure afresh.
#
# The machine may be shared: each row's figure is the median of its repetitions, interleaved
# with the other rows' so that a burst of load from elsewhere does not fall on one row alone.
# Each core count takes about seven minutes; the first run three more, the floor measuring plans.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${NIVELUX_BUILD_DIR:-build}
repetitions=5
all=false
for argument in "$@"; do
  case $argument in
    --quick) repetitions=3 ;;
    --all) all=true ;;
    *)
      echo "usage: scripts/bench.sh [--quick] [--all]" >&2
      exit 2
      ;;
  esac
done
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVELUX_BUILD_BENCH=ON
cmake --build "$build_dir" ${NIVELUX_BUILD_JOBS:+-j "$NIVELUX_BUILD_JOBS"}

python=/usr/bin/python3
export NIVELUX_FLOOR_WISDOM="$PWD/$build_dir/bench/floor-wisdom"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The last COUNT of the cores this script may run on, as a list for taskset.
last_cores() {
  "$python" -c "import os, sys; n = int(sys.argv[1]); \
print(','.join(map(str, sorted(os.sched_getaffinity(0))[-n:])))" "$1"
}

for count in ${NIVELUX_BENCH_CORES:-4 2}; do
  cpus_variable=NIVELUX_BENCH_CPUS_$count
  cpus=${!cpus_variable:-$(last_cores "$count")}
  echo "== bench_batch on $count cores ($cpus)"
  taskset -c "$cpus" "$build_dir/bench/bench_batch" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true |
    tee "$logs/batch$count"
  if "$python" -c 'import scipy' 2> /dev/null && [ -d "$build_dir/python" ]; then
    echo "== bench_python.py on $count cores ($cpus)"
    PYTHONPATH="$build_dir/python" taskset -c "$cpus" "$python" bench/bench_python.py \
      --runs "$repetitions" | tee "$logs/python$count"
  fi
done

echo
for count in ${NIVELUX_BENCH_CORES:-4 2}; do
  echo "## $count cores (taskset), medians of $repetitions interleaved runs"
  echo "Peer: bench/batch_reference.py, one process, one photo at a time, scipy.fft on $count"
  echo "workers; Python: scipy.fft on $count workers. Floor: bench/floor_batch, its arrangement:"
  grep -h '^floor on' "$logs/batch$count" | sed 's/^/  /'
  echo
  echo "| data set | program ÷ script (time) | program ÷ floor (time) | peak memory, program / script |"
  echo "|---|---|---|---|"
  cat "$logs/batch$count" "$logs/python$count" 2> /dev/null | grep -h '^| ' |
    grep -v -e '^| data set' -e '^|---' || true
  echo
done

if $all; then
  for bench in "$build_dir"/bench/bench_*; do
    [ -x "$bench" ] && [ "$(basename "$bench")" != bench_batch ] || continue
    echo "== $(basename "$bench")"
    "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_enable_random_interleaving=true
  done
  # Peak memory of a process that reads a 3456 x 5184 8-bit BGR image and restores it once.
  if [ -x /usr/bin/time ] && [ -x "$build_dir/bench/restore_once" ]; then
    image="$logs/restore_once.bmp"
    "$build_dir/bench/make_test_image" 3456 5184 "$image"
    echo "== restore_once, 3456 x 5184 x 3, 8-bit"
    /usr/bin/time -v "$build_dir/bench/restore_once" "$image" 2>&1 |
      grep -E 'restored|Maximum resident set size|Elapsed'
  fi
fi
