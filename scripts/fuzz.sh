#!/usr/bin/env bash
# Fuzzes what outside bytes reach, with libFuzzer: scripts/fuzz.sh [SECONDS] [TARGET...]
# Installs what is missing, builds the fuzz targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, makes the seed corpora and runs each target, one
# after the other, for SECONDS (60 by default) from the seeds and the inputs kept in
# fuzz/regressions/. The targets are fuzz_open (files opened by the window and the batch
# program), fuzz_names (names results are saved under), fuzz_metadata (a source's metadata
# carried into a saved picture) and fuzz_dicom (DICOM files opened, with and without their
# extension); all of them by default.
# Exits non-zero when any target crashed, hung, leaked, tripped a sanitizer or found a promise
# broken; the input that did it is then copied into fuzz/regressions/<target>/, where the
# ordinary test suite replays it. NIVELUX_FUZZ_SEED fixes libFuzzer's seed, so that a run of the
# same build starts alike. NIVELUX_FUZZ_RUNS="fuzz_open=N ..." runs each target it names for N
# inputs instead of for SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_open fuzz_names fuzz_metadata fuzz_dicom)
fi
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS] [fuzz_open|fuzz_names|fuzz_metadata|fuzz_dicom ...]" >&2
  exit 2
fi
for target in "${targets[@]}"; do
  case $target in
    fuzz_open | fuzz_names | fuzz_metadata | fuzz_dicom) ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh --tests

build=${NIVELUX_FUZZ_BUILD_DIR:-build-fuzz}
echo "== Building the fuzz targets in $build"
cmake -C fuzz/fuzz-build.cmake -S . -B "$build" -G Ninja >/dev/null
if ! cmake --build "$build" -j2 --target "${targets[@]}" make_fuzz_seeds >"$build/fuzz-build.log" 2>&1; then
  tail -60 "$build/fuzz-build.log"
  exit 1
fi

# Each input writes and rereads files; in memory that costs no disk and fsync is free.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/nivelux-fuzz.XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

# The seed tool is built with the sanitizers too; what it leaves allocated at exit is no finding.
ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/make_fuzz_seeds" "$work/seeds"

failed=()
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target
  regressions=fuzz/regressions/$target
  mkdir -p "$corpus" "$artifacts"
  cp "$work/seeds/$target/"* "$corpus/"
  # A target with no finding yet may have no folder, or an empty one.
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    cp "$regressions/"* "$corpus/"
  fi
  if [ "$target" = fuzz_names ]; then
    dict=$root/fuzz/dicts/names.dict
  elif [ "$target" = fuzz_dicom ]; then
    dict=$root/fuzz/dicts/dicom.dict
  elif [ "$target" = fuzz_metadata ]; then
    dict=$work/metadata.dict
    cat fuzz/dicts/jpeg.dict fuzz/dicts/png.dict fuzz/dicts/tiff.dict >"$dict"
  else
    dict=$work/open.dict
    cat fuzz/dicts/png.dict fuzz/dicts/jpeg.dict fuzz/dicts/tiff.dict fuzz/dicts/other.dict >"$dict"
  fi

  limit=-max_total_time=$seconds
  extent=${seconds}s
  for pair in ${NIVELUX_FUZZ_RUNS:-}; do
    if [ "${pair%%=*}" = "$target" ]; then
      limit=-runs=${pair#*=}
      extent="${pair#*=} inputs"
    fi
  done
  # The DICOM reader's children may ask for what a damaged length says, and the memory limit the
  # reader sets them ends them; the sanitizer's report of that is not symbolized, which would take
  # longer than libFuzzer waits for the input (rerun a finding by hand for names in its stack).
  asan_options="detect_leaks=1:fast_unwind_on_malloc=0"
  if [ "$target" = fuzz_dicom ]; then
    asan_options="$asan_options:max_allocation_size_mb=1024:allocator_may_return_null=1:symbolize=0"
  fi
  echo "== $target for $extent"
  log=$work/$target.log
  status=0
  # The decoders print a line for most damaged files; those go to the log, not the terminal.
  # OpenCV writes some formats through temporary files of its own, which it leaves behind when
  # the encoder fails; they go where the rest goes.
  (cd "$work/tmp" && TMPDIR="$work/tmp" OPENCV_TEMP_PATH="$work/tmp/" \
    ASAN_OPTIONS="$asan_options" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan_suppressions.txt" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$root/$build/fuzz/$target" "$limit" -timeout=10 -rss_limit_mb=2048 \
      -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      ${NIVELUX_FUZZ_SEED:+-seed="$NIVELUX_FUZZ_SEED"} "$corpus") \
    >"$log" 2>&1 || status=$?

  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::' "$log" || true
  found=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \))
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    failed+=("$target")
    echo "!! $target stopped (exit status $status):"
    report='ERROR: |BROKEN PROMISE|runtime error|deadly signal'
    if grep -q -E "$report" "$log"; then
      grep -E -A40 "$report" "$log" | head -80 || true
    else
      tail -40 "$log"
    fi
    if [ -n "$found" ]; then
      mkdir -p "$regressions"
      for file in $found; do
        cp "$file" "$regressions/"
        echo "!! kept $regressions/$(basename "$file")"
      done
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing in: ${targets[*]}"
