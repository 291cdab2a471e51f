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

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/quiblton
[[ -f $program ]] || fail "no ./usr/bin/quiblton in the package"

# The architecture is the one the program was built for, not the machine's.
machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
case $machine in
  AArch64) want_arch=arm64 ;;
  "Advanced Micro Devices X86-64") want_arch=amd64 ;;
  *) fail "no Debian architecture known for a program built for \"$machine\"" ;;
esac
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $arch == "$want_arch" ]] || fail "Architecture: $arch for a program built for $machine"
[[ $(basename "$deb") == "quiblton_2.01_$want_arch.deb" ]] || fail "package file name: $(basename "$deb")"

# The libraries' packages of that architecture (never a cross toolchain's,
# which only a build machine has), and a libc6 new enough for every symbol
# version the program asks for.
depends=$(dpkg-deb -f "$deb" Depends)
IFS=, read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  read -r name _ <<<"$dependency"
  [[ $name != *-cross ]] || fail "Depends: $name, in \"$depends\""
done
libc_version=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
[[ -n $libc_version ]] || fail "Depends has no minimum libc6 version: \"$depends\""
needed=$(readelf -V "$program" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*_//' | sort -V | tail -n 1)
dpkg --compare-versions "$libc_version" ge "$needed" ||
  fail "the program needs GLIBC_$needed; Depends: \"$depends\""

# The rpath of the test build stays out of the package.
if readelf -d "$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
  fail "the packaged program has a run path: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
fi

dpkg-deb -c "$deb" >"$work/contents"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/quiblton$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no executable ./usr/bin/quiblton in the package"; }
grep -Eq '^-rw-r--r-- .* \./usr/share/man/man1/quiblton\.1(\.gz)?$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no ./usr/share/man/man1/quiblton.1(.gz) in the package"; }

page=$work/root/usr/share/man/man1/quiblton.1
if [[ -f $page.gz ]]; then
  gzip -dc "$page.gz" | cmp -s - "$source/doc/quiblton.1" || fail "the packaged manual page is not doc/quiblton.1"
else
  cmp -s "$page" "$source/doc/quiblton.1" || fail "the packaged manual page is not doc/quiblton.1"
fi

# The packaged program is stripped; it must still run.
expect_run "packaged program" 0 \
  'The file "NOTHERE.TXT" was not found.\r\n' \
  "$program" nothere.txt

echo "debian package: ok"
