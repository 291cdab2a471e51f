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

program=$work/prefix/bin/quiblton
[[ -f $program && -x $program ]] || fail "bin/quiblton is not an installed program"

expect_manual_page "$work/prefix/share/man/man1/quiblton.1" "$build/doc/quiblton.1"

# 27 bytes, five words.
printf 'two words\r\nand three more\r\n' >"$work/small.txt"
expect_run "count" 0 \
  '        Quibbletonia   Version 2.01\r\nFile Size (Bytes): 27\r\nPercent Complete : 100.00%%\r\nNumber of Words  : 5\r\nThe file "SMALL.TXT" contains 5 words.\r\n' \
  "$program" small.txt

expect_run "missing file" 0 \
  'The file "NOTHERE.TXT" was not found.\r\n' \
  "$program" nothere.txt

expect_run "help screen" 0 \
  '\r\n    Quibbleton     Version 2.01              A word counter for text files\r\n                            Free software under the MIT License\r\n\r\n         USAGE:   QUIBLTON [ENTER]\r\nOPTIONAL USAGE:   QUIBLTON [DRIVE:\\PATH\\]FILENAME.EXT\r\n' \
  "$program" '/?'

echo "installed program: ok"
