#!/usr/bin/env bash
# Installs, only when missing, the Debian packages Nivelux needs to build and run; with --tests,
# also those its tests, benchmarks, fuzzing, Python module and package checks need, and the
# locales the tests run under.
set -euo pipefail

with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

# What the two programs need to build and to run.
program_packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  # Qt's own texts in the dialogs (Cancel, File name...) in the user's language.
  qt6-translations-l10n
  libopencv-dev
  libfftw3-dev zlib1g-dev libexiv2-dev
  # The batch's digests of its outputs: OpenSSL's SHA-256 uses the processor's SHA instructions.
  libssl-dev
  # TIFF strips compressed on every core (OpenCV compresses them one after another).
  libtiff-dev
  # DICOM: GDCM reads and writes the instances and stores them in an archive.
  libgdcm-dev
  # A font for the window where the system has none.
  fonts-dejavu-core
)

# What the tests, the benchmarks, the fuzzing, the Python module and the package need besides.
test_packages=(
  # The tests check DICOM instances with dicom3tools and pydicom and store them in an Orthanc
  # started for the purpose, and in DCMTK's storescp, an archive of another make.
  dicom3tools python3-pydicom orthanc dcmtk
  # The Orthanc plugin's SDK, and the DICOMweb plugin its tests search the archive with.
  orthanc-dev orthanc-dicomweb
  # pydicom's decoder of the JPEG family and JPEG 2000.
  python3-gdcm
  libgtest-dev libgmock-dev libbenchmark-dev
  # The Python module and its tests, run with Debian's own interpreter.
  pybind11-dev python3-dev python3-numpy python3-pytest
  # bench/batch_reference.py and bench/bench_python.py, the numpy/scipy peer the benchmarks
  # hold the programs against (OpenCV for its files and its CLAHE).
  python3-scipy python3-opencv
  # Nimbus Sans for Helvetica: scripts/test.sh runs the window's tests under other fonts.
  fonts-urw-base35
  xvfb xauth
  dpkg-dev file appstream desktop-file-utils help2man lintian man-db
  clang libclang-rt-14-dev
  slurm-wlm munge
  # nivelux-batch's tests watch its progress on a terminal of a known width.
  tmux
  # The sources of the locales generated below.
  locales
)

packages=("${program_packages[@]}")
if [ "$with_tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# scripts/test.sh runs the suite again under Spanish, and the batch program's tests run it under
# German too: two locales that write decimal commas. (C.UTF-8 comes with the C library.)
if [ "$with_tests" = 1 ]; then
  for name in es_ES de_DE; do
    if ! locale -a | grep -qx "$name.utf8"; then
      echo "Generating the locale $name.UTF-8"
      localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
  done
fi
