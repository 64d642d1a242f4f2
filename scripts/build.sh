#!/usr/bin/env bash
# Configures and builds Nivelux in build/ (Release by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${NIVELUX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "$@"
cmake --build "$build_dir"
