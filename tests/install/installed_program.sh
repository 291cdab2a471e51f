#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program
# there with no terminal, so that it writes plain text with CR LF line ends to
# standard output.
# Usage: installed_program.sh BUILD_DIR SOURCE_DIR [LAUNCHER...]
set -euo pipefail
build=$1
source=$2
launcher=("${@:3}")
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

program=$work/prefix/bin/quiblton
[[ -f $program && -x $program ]] || fail "bin/quiblton is not an installed program"

page=$work/prefix/share/man/man1/quiblton.1
if [[ -f $page.gz ]]; then
  gzip -dc "$page.gz" | cmp -s - "$source/doc/quiblton.1" ||
    fail "share/man/man1/quiblton.1.gz is not doc/quiblton.1"
elif [[ -f $page ]]; then
  cmp -s "$page" "$source/doc/quiblton.1" || fail "share/man/man1/quiblton.1 is not doc/quiblton.1"
else
  fail "no manual page under share/man/man1"
fi

check_program "$program"

echo "installed program: ok"
