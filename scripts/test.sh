#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build first, again under a
# Spanish locale, with the window's tests again under other fonts, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer everything
# below the window, which runs on several threads at once: the image operations, the jobs' line,
# memory budget and deferred release, and the batch program's workers; then each fuzz target for
# a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests"
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2

echo "== The release tests under a locale with decimal commas"
# Qt takes the process's locale from the user's, and with it the C library's number format: what
# the programs write for machines must not follow it, and the tests must hold for a user in
# Spain as in the C locale. (scripts/setup.sh generated the locale.)
LC_ALL=es_ES.UTF-8 ctest --test-dir build --output-on-failure -j2

echo "== The window's tests under other fonts"
# The window is laid out from its fonts' metrics, and which fonts those are depends on the machine:
# the spinner's Helvetica is Nimbus Sans where fonts-urw-base35 is installed and DejaVu Sans where
# nothing stands in for it, and the default sans family is whichever the system prefers. The tests
# above saw this machine's fonts only; the window's tests (label "window") run again under two
# set-ups written here, Helvetica as Nimbus Sans and as DejaVu Sans, both with DejaVu Sans as the
# default sans family, each of them included in the system's own configuration. A set-up that
# resolves both names as this machine already does was covered above and is passed over, so a
# run always sees at least two set-ups that differ.
fonts=$(mktemp -d)
trap 'rm -rf "$fonts"' EXIT

# Writes $fonts/$1/fonts.conf, in which Helvetica is $2 and the default sans family DejaVu Sans.
# The rules come before the system's, which would otherwise put their own choices first; the
# default sans family is asked for by several names (fc-match's "sans-serif" is "sans", Qt asks
# for "Sans Serif").
write_font_setup() {
  local family
  mkdir -p "$fonts/$1"
  {
    echo '<?xml version="1.0"?>'
    echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
    echo '<fontconfig>'
    for family in Helvetica sans-serif sans "Sans Serif"; do
      echo '  <match target="pattern">'
      echo "    <test name=\"family\" qual=\"first\"><string>$family</string></test>"
      echo '    <edit name="family" mode="prepend_first" binding="strong">'
      if [ "$family" = Helvetica ]; then
        echo "      <string>$2</string>"
      else
        echo '      <string>DejaVu Sans</string>'
      fi
      echo '    </edit>'
      echo '  </match>'
    done
    echo '  <include ignore_missing="no">/etc/fonts/fonts.conf</include>'
    echo '</fontconfig>'
  } > "$fonts/$1/fonts.conf"
}

# The families Helvetica and the default sans family resolve to.
resolved_fonts() {
  echo "Helvetica is $(fc-match -f '%{family[0]}' :family=Helvetica)," \
    "sans-serif is $(fc-match -f '%{family[0]}' :family=sans-serif)"
}

machine_fonts=$(resolved_fonts)
echo "this machine's fonts: $machine_fonts"
for setup in "Nimbus Sans" "DejaVu Sans"; do
  write_font_setup "${setup// /_}" "$setup"
  setup_fonts=$(FONTCONFIG_FILE="$fonts/${setup// /_}/fonts.conf" resolved_fonts)
  if [ "$setup_fonts" != "Helvetica is $setup, sans-serif is DejaVu Sans" ]; then
    echo "the set-up for Helvetica as $setup gives: $setup_fonts (is fonts-urw-base35 installed?)"
    exit 1
  fi
  if [ "$setup_fonts" = "$machine_fonts" ]; then
    echo "$setup_fonts: as on this machine, tested above"
    continue
  fi
  echo "$setup_fonts"
  FONTCONFIG_FILE="$fonts/${setup// /_}/fonts.conf" \
    ctest --test-dir build --output-on-failure -j2 -L '^window$'
done

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
# The Python module is loaded by Debian's python3, and the Orthanc plugin by Debian's Orthanc,
# which carry no sanitizer runtime: they are checked in the release build alone.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIVELUX_BUILD_BENCH=OFF \
    -DNIVELUX_BUILD_PYTHON=OFF -DNIVELUX_BUILD_ORTHANC=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan
# The package checks only repeat the release build's: the sanitizers add nothing to them. The
# archive's tests are left to the release build too: neither GCC 12's AddressSanitizer runtime nor
# its ThreadSanitizer holds its allocator still across a fork, so a child forked while another
# thread allocates can wait for ever on its first allocation (caught in gdb, in
# SizeClassAllocator64::GetFromAllocator; glibc's own allocator takes its locks around a fork).
# A reading child that does is started again after its time, but the child that keeps the
# association then looks like an archive that does not answer, and the run rightly leaves the
# rest unsent (seen in 2 of 4 and 4 of 6 runs under ThreadSanitizer, and once in a whole run here
# under AddressSanitizer).
# The counts of a source's opens and of the children its reading forks are left to the release
# build for the same reason: a child started again after its time opens the file again (seen in
# every run of the window's count here under AddressSanitizer).
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:fast_unwind_on_malloc=0" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan_suppressions.txt" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j2 \
        -E '^(install_|DicomArchive\.|DicomSend\.|SourceReads\.|AppOpenReads\.)'

# Also read by the nivelux-batch processes the batch tests start, so a race in them fails the
# test through the program's exit status.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt"

echo "== ThreadSanitizer (everything below the window: image operations, jobs, batch program)"
# The batch tests start nivelux-batch with QProcess, whose vfork-like spawn ThreadSanitizer takes
# for a fork of the test itself: a test that spawns the program while it has threads of its own
# and then starts another is stopped ("starting new threads after multi-threaded fork"). Each
# test runs in a process of its own and spawns before it starts any thread.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIVELUX_BUILD_GUI=OFF \
    -DNIVELUX_BUILD_BENCH=OFF -DNIVELUX_BUILD_PYTHON=OFF -DNIVELUX_BUILD_ORTHANC=OFF \
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan
# The archive's tests are left out, as in the AddressSanitizer run above.
ctest --test-dir build-tsan --output-on-failure -j2 -E '^(DicomArchive|DicomSend|SourceReads)\.'

echo "== Fuzzing, a minute per target"
# A fixed seed, so that CI's runs start alike; scripts/fuzz.sh alone explores anew for as long as
# asked. (A fixed number of inputs instead of a minute did not take the same path from one run to
# the next here either, and took from two to twenty minutes.)
NIVELUX_FUZZ_SEED=1 bash scripts/fuzz.sh 60
