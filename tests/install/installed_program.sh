#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program
# there with no terminal, so that it writes plain text with CR LF line ends to
# standard output.
# Usage: installed_program.sh BUILD_DIR [LAUNCHER...]
set -euo pipefail
build=$1
launcher=("${@:2}")
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

# The program and its manual page, nothing else: the Debian copyright file and
# changelog belong to the package only.
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
page=./share/man/man1/quiblton.1
[[ ! -f $work/prefix/$page.gz ]] || page+=.gz
printf '%s\n' ./bin/quiblton "$page" >"$work/expected-files"
cmp -s "$work/expected-files" "$work/installed" || fail "installed: $(cat "$work/installed")"

program=$work/prefix/bin/quiblton
[[ -f $program && -x $program ]] || fail "bin/quiblton is not an installed program"

expect_manual_page "$work/prefix/share/man/man1/quiblton.1" "$build/doc/quiblton.1"

check_program "$program"

echo "installed program: ok"
