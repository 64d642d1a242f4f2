#!/usr/bin/env bash
# Configures and builds Nivelux in build/ (Release by default): the programs, the Python module,
# the manual pages, the tests and the benchmarks, unless options given here leave some out
# (scripts/run.sh builds the programs alone).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${NIVELUX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
  -DNIVELUX_BUILD_TESTS=ON -DNIVELUX_BUILD_BENCH=ON -DNIVELUX_BUILD_PYTHON=ON \
  -DNIVELUX_BUILD_ORTHANC=ON -DNIVELUX_BUILD_DOCS=ON "$@"
cmake --build "$build_dir"
