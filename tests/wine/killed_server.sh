#!/usr/bin/env bash
# A wine server killed outright (as a test run cut short, or the machine, may
# kill it) leaves wine's processes of its prefix behind for ever; the next
# program run through wine-run runs on a new server, and those are gone.
# Usage: killed_server.sh WINE_RUN WINESERVER
set -euo pipefail
wine_run=$1
server=$2
# shellcheck source=tests/wine/scratch_prefix.sh
source "$(dirname "$0")/scratch_prefix.sh"

# Processes of this prefix, each as "pid:start time", so that a pid used
# again is not taken for the same process.
processes_of_prefix() {
  local proc
  for proc in /proc/[0-9]*; do
    if grep -qxzF "WINEPREFIX=$prefix" "$proc/environ" 2>/dev/null; then
      local stat
      stat=$(cat "$proc/stat" 2>/dev/null) || continue
      # The start time is field 22; the name before it may hold blanks.
      stat=${stat##*) }
      echo "${proc#/proc/}:$(echo "$stat" | cut -d' ' -f20)"
    fi
  done
}
# A killed process may stay a zombie until it is reaped: that one is gone.
alive() {
  local pid=${1%%:*}
  local stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z && $(echo "$stat" | cut -d' ' -f20) == "${1#*:}" ]]
}

out=$(QUIBLTON_WINE_PREFIX=$prefix "$wine_run" cmd.exe /c echo first 2>&1) || fail "wine-run: $out"
[[ $out == *first* ]] || fail "cmd.exe said: $out"
mapfile -t before < <(processes_of_prefix)
server_pid=
for process in "${before[@]}"; do
  [[ /proc/${process%%:*}/exe -ef $server ]] && server_pid=${process%%:*}
done
[[ -n $server_pid ]] || fail "no server of the prefix runs"
((${#before[@]} > 1)) || fail "no processes of wine beside the server: ${before[*]}"
kill -9 "$server_pid"
# Until it is gone (reaped), it still answers for the prefix.
for ((i = 0; i < 200; i++)); do
  [[ -e /proc/$server_pid ]] || break
  sleep 0.05
done
[[ ! -e /proc/$server_pid ]] || fail "the killed server $server_pid is still there"

out=$(QUIBLTON_WINE_PREFIX=$prefix "$wine_run" cmd.exe /c echo second 2>&1) || fail "wine-run: $out"
[[ $out == *second* ]] || fail "cmd.exe said: $out"
for process in "${before[@]}"; do
  if alive "$process"; then
    fail "process ${process%%:*} of the killed server still runs: $(tr '\0' ' ' <"/proc/${process%%:*}/cmdline")"
  fi
done
echo "killed server: ${#before[@]} processes gone, the program ran on a new server"
