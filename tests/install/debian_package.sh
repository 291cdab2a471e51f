#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack and checks that it
# holds the program and the manual page, and that the packaged program runs.
# Usage: debian_package.sh BUILD_DIR SOURCE_DIR [LAUNCHER...]
set -euo pipefail
build=$1
source=$2
launcher=("${@:3}")
. "$(dirname "$0")/common.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out-deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
shopt -s nullglob
debs=("$work"/out-deb/*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one .deb, found ${#debs[@]}: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == quiblton ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == 2.01 ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"

dpkg-deb -c "$deb" >"$work/contents"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/quiblton$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no executable ./usr/bin/quiblton in the package"; }
grep -Eq '^-rw-r--r-- .* \./usr/share/man/man1/quiblton\.1(\.gz)?$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no ./usr/share/man/man1/quiblton.1(.gz) in the package"; }

dpkg-deb -x "$deb" "$work/root"
page=$work/root/usr/share/man/man1/quiblton.1
if [[ -f $page.gz ]]; then
  gzip -dc "$page.gz" | cmp -s - "$source/doc/quiblton.1" || fail "the packaged manual page is not doc/quiblton.1"
else
  cmp -s "$page" "$source/doc/quiblton.1" || fail "the packaged manual page is not doc/quiblton.1"
fi

# The packaged program is stripped; it must still run.
expect_run "packaged program" 0 \
  'The file "NOTHERE.TXT" was not found.\r\n' \
  "$work/root/usr/bin/quiblton" nothere.txt

echo "debian package: ok"
