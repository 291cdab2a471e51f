#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian, Debian's own checker:
# any error or warning fails, and so does a note that the program carries a
# section it does not need or, in a build hardened as a package is (HARDENED
# yes), that it is not hardened. There are no overrides; one would be installed
# as usr/share/lintian/overrides/quiblton, with a comment that says why.
# Usage: lintian.sh BUILD_DIR HARDENED
set -euo pipefail
build=$1
hardened=$2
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
notes='binary-has-unneeded-section'
[[ $hardened != yes ]] || notes+='|hardening-[a-z-]+'
if grep -E ": ($notes) " "$work/lintian.log"; then
  fail "lintian notes the program's hardening or an unneeded section"
fi
echo "lintian: no error, no warning, no note of the kinds $notes"
