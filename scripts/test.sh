#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build first, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer
# everything below the window, which runs on several threads at once: the image operations, the
# jobs' line, memory budget and deferred release, and the batch program's workers; then each
# fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests"
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIVELUX_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan
# The package checks only repeat the release build's: the sanitizers add nothing to them.
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j2 -E '^install_'

# Also read by the nivelux-batch processes the batch tests start, so a race in them fails the
# test through the program's exit status.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt"

echo "== ThreadSanitizer (everything below the window: image operations, jobs, batch program)"
# The batch tests start nivelux-batch with QProcess, whose vfork-like spawn ThreadSanitizer takes
# for a fork of the test itself: a test that spawns the program while it has threads of its own
# and then starts another is stopped ("starting new threads after multi-threaded fork"). Each
# test runs in a process of its own and spawns before it starts any thread.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIVELUX_BUILD_GUI=OFF \
    -DNIVELUX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j2

echo "== Fuzzing, a minute per target"
# A fixed seed, so that CI's runs start alike; scripts/fuzz.sh alone explores anew for as long as
# asked. (A fixed number of inputs instead of a minute did not take the same path from one run to
# the next here either, and took from two to twenty minutes.)
NIVELUX_FUZZ_SEED=1 bash scripts/fuzz.sh 60
