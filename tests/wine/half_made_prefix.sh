#!/usr/bin/env bash
# A wine prefix that a wineboot which gave up part way left behind (its
# registry and update stamp written, no Windows directory) is made again, not
# taken as it is: wine itself never completes such a prefix.
# Usage: half_made_prefix.sh WINE_RUN WINESERVER WINE_INF
set -euo pipefail
wine_run=$1
server=$2
wine_inf=$3
# shellcheck source=tests/wine/scratch_prefix.sh
source "$(dirname "$0")/scratch_prefix.sh"

mkdir -p "$prefix/drive_c/users" "$prefix/dosdevices"
printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n' >"$prefix/system.reg"
stat -c %Y "$wine_inf" >"$prefix/.update-timestamp"

out=$(QUIBLTON_WINE_PREFIX=$prefix "$wine_run" cmd.exe /c echo made 2>&1) ||
  fail "wine-run: $out"
[[ $out == *made* ]] || fail "cmd.exe said: $out"
[[ -f $prefix/drive_c/windows/system32/kernel32.dll ]] || fail "no kernel32.dll in the prefix"
[[ -f $prefix.made ]] || fail "the prefix is not stamped whole"
echo "half-made prefix: made again"
