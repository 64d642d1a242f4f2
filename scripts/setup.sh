#!/usr/bin/env bash
# Installs, only when missing, the Debian packages Nivelux needs to build, test and run.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  libopencv-dev
  libfftw3-dev zlib1g-dev libexiv2-dev
  # DICOM: GDCM reads and writes the instances and stores them in an archive; the tests check
  # them with dicom3tools and pydicom and store them in an Orthanc started for the purpose, and
  # in DCMTK's storescp, an archive of another make.
  libgdcm-dev dicom3tools python3-pydicom orthanc dcmtk
  # The Orthanc plugin's SDK, and the DICOMweb plugin its tests search the archive with.
  orthanc-dev orthanc-dicomweb
  # pydicom's decoder of the JPEG family and JPEG 2000.
  python3-gdcm
  libgtest-dev libgmock-dev libbenchmark-dev
  # The Python module and its tests, run with Debian's own interpreter.
  pybind11-dev python3-dev python3-numpy python3-pytest
  # DejaVu Sans, and Nimbus Sans for Helvetica: scripts/test.sh runs the window's tests with both.
  fonts-dejavu-core fonts-urw-base35
  xvfb xauth
  dpkg-dev file appstream desktop-file-utils help2man lintian man-db
  clang libclang-rt-14-dev
  slurm-wlm munge
  # nivelux-batch's tests watch its progress on a terminal of a known width.
  tmux
)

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
