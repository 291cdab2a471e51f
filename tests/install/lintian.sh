#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian, Debian's own checker:
# any error or warning fails, and so does a note that the program is not
# hardened or carries a section it does not need. There are no overrides; one would be installed
# as usr/share/lintian/overrides/quiblton, with a comment that says why.
# Usage: lintian.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/common.sh"

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/install-deps lintian): the package is not checked"
  exit 77
fi
make_package "$build"

# With --fail-on, exit status 2 means a tag of those kinds was found, 1 that
# lintian itself failed.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  status=$?
cat "$work/lintian.log"
case $status in
  0) ;;
  2) fail "lintian found errors or warnings in $(basename "$deb")" ;;
  *) fail "lintian did not run to the end: exit status $status" ;;
esac
if grep -E ': (hardening-[a-z-]+|binary-has-unneeded-section) ' "$work/lintian.log"; then
  fail "lintian notes the program's hardening or an unneeded section"
fi
echo "lintian: no error, no warning, no hardening note"
