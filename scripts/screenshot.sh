#!/usr/bin/env bash
# Makes docs/window.png (or the file named), the README's picture of the window: a fundus photo
# generated for it, opened, restored and shown with CLAHE 2.0 as a user would, grabbed from the
# offscreen platform. Builds the tool that does it first, with the tests, unless
# NIVELUX_WINDOW_SCREENSHOT names one already built.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
tool=${NIVELUX_WINDOW_SCREENSHOT:-}
if [ -z "$tool" ]; then
  bash scripts/setup.sh --tests
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVELUX_BUILD_TESTS=ON >/dev/null
  cmake --build build --target window_screenshot
  tool=build/tests/app/window_screenshot
fi
QT_QPA_PLATFORM=offscreen "$tool" "$out"
echo "Wrote $out"
