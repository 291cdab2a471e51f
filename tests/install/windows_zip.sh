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
name=quiblton-$version-win64
zip=$work/package/$name.zip
[[ -f $zip ]] || fail "no $name.zip: $(ls "$work/package")"

(cd "$work" && cmake -E tar tf "$zip") | sort >"$work/listing"
printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/quiblton.exe" >"$work/expected-listing"
cmp -s "$work/expected-listing" <(grep -v '/$' "$work/listing") ||
  fail "the zip holds: $(cat "$work/listing")"

(cd "$work" && cmake -E tar xf "$zip")
cmp -s "$work/$name/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not LICENSE"
cmp -s "$work/$name/README.txt" "$build/doc/README-windows.txt" ||
  fail "README.txt is not the build's doc/README-windows.txt"
title="Quibbleton $version for Windows (x86-64)"
[[ $(head -n 2 "$work/$name/README.txt") == "$title"$'\n'"${title//?/=}" ]] ||
  fail "README.txt begins: $(head -n 2 "$work/$name/README.txt")"

# Every exit status of the manual page (the same program's) is in README.txt's
# paragraph of them.
mapfile -t statuses < <(sed -n '/^\.SH EXIT STATUS/,/^\.SH /{/^\.TP/{n;s/^\.B \([0-9][0-9]*\)$/\1/p}}' \
  "$source/doc/quiblton.1.in")
((${#statuses[@]} >= 5)) || fail "no exit statuses found in doc/quiblton.1.in: ${statuses[*]}"
sed -n '/^Exit status:/,/^$/p' "$work/$name/README.txt" >"$work/statuses"
for status in "${statuses[@]}"; do
  grep -qw -- "$status" "$work/statuses" ||
    fail "README.txt does not give exit status $status (manual page: ${statuses[*]}): $(cat "$work/statuses")"
done

check_program "$work/$name/quiblton.exe"

echo "windows zip: ok"
