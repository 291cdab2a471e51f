#!/usr/bin/env bash
# A program run through wine-run runs without address randomization, and so
# do the processes it starts (the console's host among them): without wine's
# preloader, a randomized heap of the loader lay on the shared user data
# about one start in 5,000, and that process ended at once (wine-run says
# more).
# Usage: no_address_randomization.sh WINE_RUN WINE
set -euo pipefail
wine_run=$1
wine=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quiblton-wine-XXXXXX")
program=
processes=()
cleanup() {
  exec 3>&- || true
  for pid in $program "${processes[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
no_randomization=$((0x0040000))

# Wine's start.exe runs cmd.exe, which starts a second cmd.exe, which waits
# for a key on the FIFO, held open here until every process was looked at.
# The marker names the two cmd.exe processes of this run.
marker=quiblton-$$-$RANDOM
mkfifo "$work/keys"
exec 3<>"$work/keys"
"$wine_run" cmd.exe /c "cmd.exe /c pause $marker" <"$work/keys" >/dev/null 2>&1 &
program=$!
for ((i = 0; i < 400; i++)); do
  mapfile -t processes < <(echo "$program"; pgrep -f -- "$marker" || true)
  ((${#processes[@]} >= 3)) && break
  sleep 0.05
done
((${#processes[@]} >= 3)) || fail "not every process started: ${processes[*]}"
for pid in "${processes[@]}"; do
  [[ /proc/$pid/exe -ef $wine ]] || fail "process $pid does not run wine"
  personality=$((0x$(cat "/proc/$pid/personality")))
  ((personality & no_randomization)) ||
    fail "process $pid runs with address randomization: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
done
echo x >&3
wait "$program" || true
echo "no address randomization in any of the ${#processes[@]} processes of the run"
program=
processes=()
