#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build first, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer
# the code that runs on several threads at once: the image operations, and the window's jobs'
# line, memory budget and deferred release and the batch program's workers.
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

tsan_configuration=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIVELUX_BUILD_BENCH=OFF
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread")
# Also read by the nivelux-batch processes the batch tests start, so a race in them fails the
# test through the program's exit status.
tsan_suppressions="$PWD/tests/tsan_suppressions.txt"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$tsan_suppressions"

echo "== ThreadSanitizer (image operations)"
cmake -S . -B build-tsan "${tsan_configuration[@]}" -DNIVELUX_BUILD_GUI=OFF
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure

echo "== ThreadSanitizer (jobs' line, memory budget, deferred release, batch program)"
# These pieces are free of Qt but live in libraries that link it, so this build has the window
# too; only their tests are built, and they are picked by the labels naming their executables.
# The batch tests start nivelux-batch with QProcess, whose vfork-like spawn ThreadSanitizer takes
# for a fork of the test itself: a test that spawns the program while it has threads of its own
# and then starts another is stopped ("starting new threads after multi-threaded fork"). Each
# test runs in a process of its own and spawns before it starts any thread.
threaded_tests=(job_turns_test memory_budget_test deferred_release_test batch_program_test)
cmake -S . -B build-tsan-threads "${tsan_configuration[@]}"
cmake --build build-tsan-threads --target "${threaded_tests[@]}"
ctest --test-dir build-tsan-threads --output-on-failure -j2 \
    -L "^($(IFS='|'; echo "${threaded_tests[*]}"))\$"
