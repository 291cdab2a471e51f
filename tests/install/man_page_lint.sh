#!/usr/bin/env bash
# The manual page renders without a single warning: groff with every warning
# turned on, and mandoc's linter where it is installed.
# Usage: man_page_lint.sh PAGE
set -euo pipefail
page=$1
. "$(dirname "$0")/common.sh"

command -v groff >/dev/null || fail "groff is needed to check the manual page (Debian: groff-base)"
groff -man -ww -z "$page" >"$work/groff.log" 2>&1 || fail "groff failed: $(cat "$work/groff.log")"
[[ ! -s $work/groff.log ]] || fail "groff warnings: $(cat "$work/groff.log")"

# man itself, as a reader runs it, at the width of the console.
if command -v man >/dev/null; then
  MANWIDTH=80 man --warnings=all -l "$page" >"$work/page.txt" 2>"$work/man.log" ||
    fail "man -l failed: $(cat "$work/man.log")"
  [[ ! -s $work/man.log ]] || fail "man -l warnings: $(cat "$work/man.log")"
  grep -q '^NAME' "$work/page.txt" || fail "man -l rendered no NAME section"
fi

if command -v mandoc >/dev/null; then
  mandoc -T lint "$page" >"$work/mandoc.log" 2>&1 || fail "mandoc -T lint: $(cat "$work/mandoc.log")"
  [[ ! -s $work/mandoc.log ]] || fail "mandoc -T lint: $(cat "$work/mandoc.log")"
else
  echo "mandoc is not installed: only groff checked the page"
fi
echo "manual page: ok"
