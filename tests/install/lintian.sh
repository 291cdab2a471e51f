#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian, Debian's own checker:
# any error or warning fails. Overrides go in packaging/debian, each with a
# comment that says why.
# Usage: lintian.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/common.sh"

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/install-deps lintian): the package is not checked"
  exit 77
fi
make_package "$build"

# --fail-on: the exit status says whether a tag of these kinds was found.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  status=$?
cat "$work/lintian.log"
[[ $status -eq 0 ]] || fail "lintian $(basename "$deb"): exit status $status"
echo "lintian: no error, no warning"
