#!/usr/bin/env bash
# Checks what a finished build installs, in a temporary folder:
#   tree     `cmake --install` into a temporary prefix;
#   package  the Debian package made by cpack, unpacked into a temporary root, and lintian's
#            verdict on it.
# Usage: check_install.sh tree|package <build-dir> <cmake> <cpack>
set -euo pipefail

mode=$1 build_dir=$2 cmake=$3 cpack=$4
app_id=org.nivelux.Nivelux

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Python module the build made, if it made one: its file name, which says the interpreter
# version it was built for, and the stub that editors read beside it.
python_module=$(cd "$build_dir/python" 2> /dev/null && ls nivelux.*.so 2> /dev/null || true)
python_dir=lib/python3/dist-packages

# The Orthanc plugin, if the build made one: the library in a folder of the package's own, and a
# link to it in the folder Debian's Orthanc loads its plugins from.
orthanc_plugin=$([ -f "$build_dir/orthanc/libNivelux.so" ] && echo libNivelux.so || true)

# Everything an installation holds, relative to its prefix: the programs, the Python module, their
# manual pages and what makes them a desktop application, and nothing of the build (libraries,
# tests, benchmarks).
expected_files() {
  {
    if [ -n "$python_module" ]; then
      printf '%s\n' "$python_dir/$python_module" "$python_dir/nivelux.pyi"
    fi
    if [ -n "$orthanc_plugin" ]; then
      printf '%s\n' lib/nivelux/orthanc/libNivelux.so share/orthanc/plugins/libNivelux.so
    fi
    printf '%s\n' \
      bin/nivelux \
      bin/nivelux-batch \
      share/applications/$app_id.desktop \
      share/doc/nivelux/changelog.gz \
      share/doc/nivelux/copyright \
      share/icons/hicolor/128x128/apps/$app_id.png \
      share/icons/hicolor/256x256/apps/$app_id.png \
      share/icons/hicolor/48x48/apps/$app_id.png \
      share/icons/hicolor/scalable/apps/$app_id.svg \
      share/man/man1/nivelux-batch.1.gz \
      share/man/man1/nivelux.1.gz \
      share/metainfo/$app_id.metainfo.xml
  } | sort
}

check_file_list() {
  local prefix=$1 actual
  actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
  if [ "$actual" != "$(expected_files)" ]; then
    diff <(expected_files) <(echo "$actual") >&2 || true
    fail "the installed files under $prefix are not the expected ones (< expected, > installed)"
  fi
}

# The value of a key in the desktop entry's main group.
desktop_value() {
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$2=//p" "$1" | head -n 1
}

# Width x height from a PNG's header chunk.
png_size() {
  od -An -tu1 -j16 -N8 "$1" |
    awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
                           $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

check_programs() {
  local prefix=$1 program
  for program in nivelux nivelux-batch; do
    [ -f "$prefix/bin/$program" ] && [ -x "$prefix/bin/$program" ] ||
      fail "$prefix/bin/$program is missing or not executable"
  done
  # Run from where it was installed, far from the build tree, the program still finds its
  # libraries.
  "$prefix/bin/nivelux-batch" --help > /dev/null || fail "the installed nivelux-batch does not run"
}

# The menu entry starts an installed program and shows an installed icon, at every size.
check_desktop_entry() {
  local prefix=$1 entry=$1/share/applications/$app_id.desktop key program icon png size
  for key in Exec TryExec; do
    program=$(desktop_value "$entry" "$key" | awk '{ print $1 }')
    [ -n "$program" ] || fail "the desktop entry has no $key"
    [ -x "$prefix/bin/$program" ] || fail "$key=$program is not an installed program"
  done
  desktop_value "$entry" Categories | grep -q '\(^\|;\)Graphics;' ||
    fail "the desktop entry is not in the Graphics category"
  for key in image/jpeg image/png image/bmp image/tiff application/dicom; do
    desktop_value "$entry" MimeType | grep -q "\(^\|;\)$key;" ||
      fail "the desktop entry does not offer to open $key"
  done
  # "Open with" passes the file through a field code; without one the window opens empty.
  desktop_value "$entry" Exec | grep -q ' %[fFuU]\( \|$\)' ||
    fail "the desktop entry's Exec has no %f for the file it is asked to open"

  icon=$(desktop_value "$entry" Icon)
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon has no scalable icon"
  local pngs=0
  for png in "$prefix"/share/icons/hicolor/*x*/apps/"$icon".png; do
    [ -f "$png" ] || continue
    size=$(basename "$(dirname "$(dirname "$png")")")
    [ "$(png_size "$png")" = "$size" ] ||
      fail "$png is $(png_size "$png") pixels, not the $size of its folder"
    pngs=$((pngs + 1))
  done
  [ "$pngs" -gt 0 ] || fail "Icon=$icon has no PNG rendering"

  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
}

# The AppStream description launches the installed entry and names installed programs.
check_metainfo() {
  local prefix=$1 metainfo=$1/share/metainfo/$app_id.metainfo.xml binary
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
  for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo"); do
    [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides $binary, which is not installed"
  done
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
}

# Debian's gzip -9n: the header holds neither the file's name (FLG bit 3) nor a time stamp
# (MTIME, bytes 4 to 7), so the same text always compresses to the same bytes.
check_reproducible_gzip() {
  local file=$1 flags t0 t1 t2 t3
  gzip -t "$file" || fail "$file is not a valid gzip file"
  read -r _ _ _ flags t0 t1 t2 t3 < <(od -An -tu1 -N8 "$file")
  [ $((flags & 8)) -eq 0 ] || fail "$file keeps its name (not gzip -n)"
  [ $((t0 | t1 | t2 | t3)) -eq 0 ] || fail "$file keeps a time stamp (not gzip -n)"
}

# Each page is named after its program, as whatis and apropos expect, and renders without a
# single groff or man warning.
check_manual_pages() {
  local prefix=$1 program page warnings
  for program in nivelux nivelux-batch; do
    page=$prefix/share/man/man1/$program.1.gz
    check_reproducible_gzip "$page"
    zcat "$page" | sed -n '/^\.SH NAME/{n;p;q}' | grep -q "^$program \\\\- ." ||
      fail "$page does not name $program in its NAME section"
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
  done
}

# The changelog's latest entry is the release being installed.
check_changelog() {
  local prefix=$1 changelog=$1/share/doc/nivelux/changelog.gz version logged
  check_reproducible_gzip "$changelog"
  version=$("$prefix/bin/nivelux-batch" --version | awk '{ print $2 }')
  logged=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version) ||
    fail "$changelog is not a Debian changelog"
  [ "$logged" = "$version" ] ||
    fail "the changelog's latest entry is $logged, but the programs are version $version"
}

# Debian's interpreter imports the installed module from anywhere, far from the build tree, and
# it is the programs' release.
check_python_module() {
  local prefix=$1 version imported
  [ -n "$python_module" ] || return 0
  version=$("$prefix/bin/nivelux-batch" --version | awk '{ print $2 }')
  imported=$(cd "$work" && env -u PYTHONHOME PYTHONPATH="$prefix/$python_dir" PYTHONNOUSERSITE=1 \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c 'import nivelux; print(nivelux.__version__)') ||
    fail "python3 cannot import the installed module from $prefix/$python_dir"
  [ "$imported" = "$version" ] ||
    fail "the installed module is version $imported, but the programs are version $version"
}

# Debian's Orthanc loads the installed plugin through the link in its plugin folder, far from
# the build tree, and the plugin's status route answers.
check_orthanc_plugin() {
  local prefix=$1 link=$1/share/orthanc/plugins/libNivelux.so ports status=0
  [ -n "$orthanc_plugin" ] || return 0
  [ -L "$link" ] && [ -f "$link" ] || fail "$link is not a link to the installed plugin"
  [ -x /usr/sbin/Orthanc ] || return 0
  read -r -a ports < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for one in s: one.bind(("127.0.0.1", 0))
print(*[one.getsockname()[1] for one in s])')
  mkdir -p "$work/orthanc"
  printf '{ "Name": "NiveluxInstall", "StorageDirectory": "%s", "IndexDirectory": "%s",
  "HttpPort": %s, "DicomPort": %s, "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false, "Plugins": ["%s"] }\n' \
    "$work/orthanc/db" "$work/orthanc/db" "${ports[0]}" "${ports[1]}" "$link" \
    > "$work/orthanc/orthanc.json"
  TMPDIR=$work/orthanc /usr/sbin/Orthanc "$work/orthanc/orthanc.json" > "$work/orthanc/log" 2>&1 &
  local orthanc=$!
  for _ in $(seq 1200); do
    status=$(/usr/bin/python3 -c '
import sys, urllib.request
try: print(urllib.request.urlopen(sys.argv[1], timeout=5).status)
except Exception: print(0)' "http://127.0.0.1:${ports[0]}/nivelux/status")
    [ "$status" = 200 ] && break
    kill -0 "$orthanc" 2> /dev/null || break
    sleep 0.1
  done
  kill "$orthanc" 2> /dev/null || true
  wait "$orthanc" || true
  [ "$status" = 200 ] || { cat "$work/orthanc/log" >&2; fail "Orthanc did not load $link"; }
}

check_installation() {
  check_file_list "$1"
  check_orthanc_plugin "$1"
  check_programs "$1"
  check_python_module "$1"
  check_desktop_entry "$1"
  check_metainfo "$1"
  check_manual_pages "$1"
  check_changelog "$1"
}

check_tree() {
  "$cmake" --install "$build_dir" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  check_installation "$work/prefix"
}

# The package depends on the runtime libraries it was linked against, never on -dev packages.
check_depends() {
  local depends=$1 name
  echo "Depends: $depends"
  for name in $(echo "$depends" | tr ',|' '\n' | sed 's/(.*)//' | tr -d ' '); do
    case $name in *-dev) fail "the package depends on the development package $name" ;; esac
  done
  local needed=(libqt6widgets6 libopencv-core libopencv-imgcodecs libfftw3-double3)
  [ -z "$python_module" ] || needed+=(python3 python3-numpy)
  for name in "${needed[@]}"; do
    echo "$depends" | grep -q "\(^\|[ ,|]\)$name" || fail "the package does not depend on $name"
  done
}

check_package() {
  "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  local debs=("$work"/out/nivelux_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single nivelux_*.deb"
  local deb=${debs[0]}

  [ "$(dpkg-deb -f "$deb" Package)" = nivelux ] || fail "the package is not named nivelux"
  [ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "the package is not in section graphics"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "Nivelux maintainers <maintainers@nivelux.org>" ] ||
    fail "the package's maintainer is wrong"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
  check_depends "$(dpkg-deb -f "$deb" Depends)"

  dpkg-deb -x "$deb" "$work/root"
  [ "$(ls -A "$work/root")" = usr ] || fail "the package installs outside /usr"
  check_installation "$work/root/usr"

  # Site or user settings could hide tags, so lintian runs with its defaults only.
  lintian --no-cfg --allow-root --fail-on error,warning "$deb" ||
    fail "lintian reports errors or warnings on the package"
}

case $mode in
  tree) check_tree ;;
  package) check_package ;;
  *) fail "unknown check $mode" ;;
esac
echo "OK: $mode"
