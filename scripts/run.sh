#!/usr/bin/env bash
# Installs what is missing, builds the two programs and starts Nivelux: only what the programs
# need, and the programs alone, without the tests, benchmarks and Python module (scripts/test.sh
# installs and builds those).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if grep -q '^NIVELUX_BUILD_TESTS:BOOL=ON$' build/CMakeCache.txt 2>/dev/null; then
  # A build folder that scripts/test.sh set up keeps its set-up: only the programs are built.
  cmake --build build --target nivelux nivelux-batch
else
  bash scripts/build.sh -DNIVELUX_BUILD_TESTS=OFF -DNIVELUX_BUILD_BENCH=OFF \
    -DNIVELUX_BUILD_PYTHON=OFF -DNIVELUX_BUILD_ORTHANC=OFF -DNIVELUX_BUILD_DOCS=OFF
fi
exec ./build/src/app/nivelux "$@"
