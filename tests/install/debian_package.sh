#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack and checks that it
# holds the program and the manual page, and that the packaged program runs.
# Usage: debian_package.sh BUILD_DIR SOURCE_DIR [LAUNCHER...]
set -euo pipefail
build=$1
source=$2
launcher=("${@:3}")
. "$(dirname "$0")/common.sh"

make_package "$build"

[[ $(dpkg-deb -f "$deb" Package) == quiblton ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"

dpkg-deb -c "$deb" >"$work/contents"
# Every file and directory belongs to root, whoever built the package.
if grep -v ' root/root ' "$work/contents" >"$work/not-root"; then
  cat "$work/not-root" >&2
  fail "entries not owned by root/root"
fi
grep -Eq '^-rwxr-xr-x .* \./usr/bin/quiblton$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no executable ./usr/bin/quiblton in the package"; }
grep -Eq '^-rw-r--r-- .* \./usr/share/man/man1/quiblton\.1(\.gz)?$' "$work/contents" ||
  { cat "$work/contents" >&2; fail "no ./usr/share/man/man1/quiblton.1(.gz) in the package"; }

dpkg-deb -x "$deb" "$work/root"
expect_manual_page "$work/root/usr/share/man/man1/quiblton.1" "$build/doc/quiblton.1"

# The changelog's newest entry is this version; the copyright file names the
# holder of LICENSE and gives its text, indented, an empty line as " .".
doc=$work/root/usr/share/doc/quiblton
[[ $(gzip -dc "$doc/changelog.gz" | head -n 1) == "quiblton ($version) unstable; urgency=medium" ]] ||
  fail "changelog begins: $(gzip -dc "$doc/changelog.gz" | head -n 1)"
grep -qx 'Copyright: 2026 The Quibbleton developers' "$doc/copyright" ||
  fail "copyright file without the holder of LICENSE: $(cat "$doc/copyright")"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //' \
  >"$work/license-text"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | cmp -s - "$work/license-text" ||
  fail "the licence text of the copyright file is not that of LICENSE: $(cat "$work/license-text")"

# The architecture is the one the program was built for.
machine=$(LC_ALL=C readelf -h "$work/root/usr/bin/quiblton" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*) arch=amd64 ;;
  AArch64) arch=arm64 ;;
  *) fail "no Debian architecture known for the machine \"$machine\"" ;;
esac
[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] ||
  fail "architecture $(dpkg-deb -f "$deb" Architecture), the program is built for $arch"
[[ $(basename "$deb") == "quiblton_${version}_$arch.deb" ]] || fail "package file name: $(basename "$deb")"

# Every library the program needs is declared, by the package that the
# libraries' symbols files name, at a version at least the one that brought
# each symbol version node the program needs; no other package is declared,
# and never a cross toolchain's (only a build machine has those).
program=$work/root/usr/bin/quiblton
depends=$(dpkg-deb -f "$deb" Depends)
declare -A declared=()
IFS=, read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  read -r name relation minimum <<<"$dependency"
  [[ $name != *-cross ]] || fail "Depends: $name, in \"$depends\""
  [[ -z $relation || $relation == "(>=" ]] || fail "Depends: \"$dependency\" is not a minimum"
  declared[$name]=${minimum%)}
done
mapfile -t symbols_files <"$build/packaging/symbols-files"
"$source/packaging/debian/symbol-depends" --nodes "$program" "${symbols_files[@]}" >"$work/nodes" ||
  fail "the symbols files do not cover what the program needs"
[[ -s $work/nodes ]] || fail "no symbol version node found in the program"
declare -A needed=()
while read -r library node package version; do
  needed[$package]=1
  [[ -v declared[$package] ]] || fail "the program needs $library ($package), Depends: \"$depends\""
  # A library of which no node is needed: any version, or as its shlibs file says.
  [[ $version != - ]] || continue
  [[ -n ${declared[$package]} ]] && dpkg --compare-versions "${declared[$package]}" ge "$version" ||
    fail "the program needs $node of $library, in $package from $version; Depends: \"$depends\""
done <"$work/nodes"
while read -r library; do
  grep -q "^$library " "$work/nodes" ||
    fail "the program needs $library, which the symbols and shlibs files do not account for"
done < <(LC_ALL=C readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for name in "${!declared[@]}"; do
  [[ -v needed[$name] ]] || fail "Depends: $name, which the program does not need: \"$depends\""
done
# The C library's own count, read by hand: the highest GLIBC_ node.
glibc=$(LC_ALL=C readelf -VW "$program" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*_//' | sort -V | tail -n 1)
dpkg --compare-versions "${declared[libc6]:-0}" ge "$glibc" ||
  fail "the program needs GLIBC_$glibc; Depends: \"$depends\""

# The run path of the test build stays out of the package.
if grep -Eq '\((RPATH|RUNPATH)\)' < <(LC_ALL=C readelf -d "$program"); then
  fail "the packaged program has a run path: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
fi

# The packaged program is stripped; it must still run.
expect_run "packaged program" 0 \
  'The file "NOTHERE.TXT" was not found.\r\n' \
  "$work/root/usr/bin/quiblton" nothere.txt

echo "debian package: ok"
