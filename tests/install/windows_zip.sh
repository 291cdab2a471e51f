#!/usr/bin/env bash
# Builds the Windows zip with cpack, checks what it holds, and runs the
# quiblton.exe unpacked from it (under the launcher: wine) with no terminal.
# Usage: windows_zip.sh BUILD_DIR SOURCE_DIR [LAUNCHER...]
set -euo pipefail
build=$1
source=$2
launcher=("${@:3}")
. "$(dirname "$0")/common.sh"

(cd "$build" && cpack -G ZIP -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G ZIP"; }
zip=$work/package/quiblton-2.01-win64.zip
[[ -f $zip ]] || fail "no quiblton-2.01-win64.zip: $(ls "$work/package")"

(cd "$work" && cmake -E tar tf "$zip") | sort >"$work/listing"
printf '%s\n' quiblton-2.01-win64/LICENSE.txt quiblton-2.01-win64/README.txt \
  quiblton-2.01-win64/quiblton.exe >"$work/expected-listing"
cmp -s "$work/expected-listing" <(grep -v '/$' "$work/listing") ||
  fail "the zip holds: $(cat "$work/listing")"

(cd "$work" && cmake -E tar xf "$zip")
cmp -s "$work/quiblton-2.01-win64/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not LICENSE"
cmp -s "$work/quiblton-2.01-win64/README.txt" "$source/doc/README-windows.txt" ||
  fail "README.txt is not doc/README-windows.txt"

check_program "$work/quiblton-2.01-win64/quiblton.exe"

echo "windows zip: ok"
