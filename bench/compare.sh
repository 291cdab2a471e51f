#!/usr/bin/env bash
# Times the program against cat and wc on a 1 GiB text with hyperfine: on 1,
# 2, 4 and all usable CPUs (taskset), with the display on a pseudo-terminal,
# forced to the scalar kernel, and, where the page cache may be dropped, from
# a cold cache. Prints each median time as a ratio to cat and the peak memory
# of each row of the program; checks that the program's count is the word
# count of an independent tr | wc -l.
#
#   bench/compare.sh [TEXT]
#
# Without TEXT it makes build/compare/text-1g.txt (once) from the texts found
# on this machine: half of it with LF line ends, half with CR LF. The program
# is built by the bench preset, in build/bench. Needs nothing but Debian's
# packages, which it installs where missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps cmake ninja-build g++ libbenchmark-dev hyperfine jq time util-linux bsdutils

dir=build/compare
mkdir -p "$dir"
cmake --preset bench >/dev/null
cmake --build --preset bench --target quiblton >/dev/null
program="$PWD/build/bench/src/run/quiblton"
# The pseudo-terminal for the display; script(1) is timed too, but its own
# waits of 10 ms at start and end are no cost of the program.
pty_run="$PWD/$dir/pty_run"
c++ -std=c++20 -O2 -o "$pty_run" bench/pty_run.cpp -lutil

make_text() {
  local out="$1" seed="$dir/seed.txt" half=$((512 * 1024 * 1024))
  # Licences and copyright notes: plain text that every Debian system has.
  # Marks 26 would end the text early and CRs would spoil the line ends.
  {
    echo "Begin"
    find /usr/share/common-licenses /usr/share/doc -type f \
      \( -name copyright -o -name '*.txt' -o -path '*/common-licenses/*' \) -size -1024k \
      -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null
  } | tr -d '\032\r' >"$seed"
  if [ "$(stat -c %s "$seed")" -lt 100000 ]; then
    echo "too little text found on this machine to build $out" >&2
    exit 1
  fi
  sed 's/$/\r/' "$seed" >"$seed.crlf"
  {
    while cat "$seed"; do :; done | head -c "$half"
    echo
    while cat "$seed.crlf"; do :; done | head -c "$half"
    printf 'end\r\n'
  } >"$out.part" || true
  mv "$out.part" "$out"
  rm -f "$seed" "$seed.crlf"
}

text="${1:-}"
if [ -z "$text" ]; then
  text="$dir/text-1g.txt"
  [ -f "$text" ] || make_text "$text"
fi
text="$(realpath "$text")"
size=$(stat -c %s "$text")
echo "text: $text, $size bytes"

cat "$text" >/dev/null  # warm the page cache

# The count with no terminal: the summary sentence goes to standard output.
count=$(setsid -w "$program" "$text" </dev/null | sed -n 's/.* contains \([0-9]*\) words\?\..*/\1/p')
independent=$(LC_ALL=C tr -cs 'A-Za-z0-9' '\n' <"$text" | wc -l)
# tr turns every run of non-word bytes into one line end: a text that starts
# with a non-word byte gets one line more, one that ends in a word one less.
first=$(head -c 1 "$text" | LC_ALL=C tr -d 'A-Za-z0-9' | wc -c)
last=$(tail -c 1 "$text" | LC_ALL=C tr -d 'A-Za-z0-9' | wc -c)
independent=$((independent - first + 1 - last))
echo "words: program $count, tr | wc -l $independent"
if [ "$count" != "$independent" ]; then
  echo "the counts differ" >&2
  exit 1
fi

# The processors this shell may use, and the first N of them for a row.
allowed=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do allowed+=("$c"); done
  else
    allowed+=("$part")
  fi
done
all=${#allowed[@]}
first() { local IFS=,; echo "${allowed[*]:0:$1}"; }
on() { echo "taskset -c $(first "$1")"; }

# The quick commands, whose ratios are the targets, run three times as often
# as the slow ones: on a shared machine the medians need the runs.
runs="${RUNS:-10}"
json="$dir/times.json"
quick=(
  "cat" "cat '$text' >/dev/null"
  "quiblton, 1 CPU" "$(on 1) setsid -w '$program' '$text' </dev/null >/dev/null"
  "quiblton, 2 CPUs" "$(on 2) setsid -w '$program' '$text' </dev/null >/dev/null"
  "quiblton, 4 CPUs" "$(on 4) setsid -w '$program' '$text' </dev/null >/dev/null"
  "quiblton, all $all CPUs" "$(on "$all") setsid -w '$program' '$text' </dev/null >/dev/null"
  "quiblton, all CPUs, pseudo-terminal" "$(on "$all") '$pty_run' '$program' '$text' </dev/null >/dev/null"
  "quiblton, all CPUs, script -qfec" "$(on "$all") script -qfec \"'$program' '$text'\" /dev/null </dev/null >/dev/null"
  "quiblton, scalar, 1 CPU" "QUIBLTON_ENGINE=scalar $(on 1) setsid -w '$program' '$text' </dev/null >/dev/null"
  "quiblton, scalar, all CPUs" "QUIBLTON_ENGINE=scalar $(on "$all") setsid -w '$program' '$text' </dev/null >/dev/null"
)
slow=(
  "LC_ALL=C wc -w" "LC_ALL=C wc -w '$text' >/dev/null"
  "wc -w" "wc -w '$text' >/dev/null"
  "tr | wc -l" "LC_ALL=C tr -cs 'A-Za-z0-9' '\\n' <'$text' | wc -l >/dev/null"
)
args() {
  local -n list=$1
  for ((k = 0; k < ${#list[@]}; k += 2)); do printf '%s\0%s\0%s\0' -n "${list[k]}" "${list[k + 1]}"; done
}
mapfile -d '' quick_args < <(args quick)
mapfile -d '' slow_args < <(args slow)
hyperfine --warmup 1 --runs "$((runs * 3))" --export-json "$dir/quick.json" --style basic \
  "${quick_args[@]}" >/dev/null
hyperfine --warmup 1 --runs "$runs" --export-json "$dir/slow.json" --style basic \
  "${slow_args[@]}" >/dev/null
results=("$dir/quick.json" "$dir/slow.json")

# Cold cache: every run reads the text from the disk. Only where the page
# cache may be dropped (root, and a /proc/sys that allows it); COLD=0 leaves them out.
if [ "${COLD:-1}" != 0 ] && [ -w /proc/sys/vm/drop_caches ] && sh -c 'sync; echo 3 >/proc/sys/vm/drop_caches' 2>/dev/null; then
  hyperfine --runs "${COLD_RUNS:-3}" --prepare 'sync; echo 3 >/proc/sys/vm/drop_caches' \
    --export-json "$dir/cold.json" --style basic \
    -n "cat, cold cache" "cat '$text' >/dev/null" \
    -n "quiblton, all CPUs, cold cache" "$(on "$all") setsid -w '$program' '$text' </dev/null >/dev/null" \
    >/dev/null
  results+=("$dir/cold.json")
  cat "$text" >/dev/null
else
  echo "(no cold-cache rows: the page cache cannot be dropped here)"
fi
jq -s '{results: (map(.results) | add)}' "${results[@]}" >"$json"

# Peak resident memory of each row of the program, from one more run each.
peak() {
  { /usr/bin/time -f '%M' sh -c "$1"; } 2>&1 >/dev/null | tail -n 1
}
echo
echo "median times on $all processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg):"
for ((k = 0; k < ${#quick[@]}; k += 2)); do
  case "${quick[k]}" in quiblton*) echo "${quick[k]}"$'\t'"$(peak "${quick[k + 1]}")" ;; esac
done >"$dir/peak.tsv"
jq -r --rawfile peaks "$dir/peak.tsv" '
  ($peaks | split("\n") | map(select(length > 0) | split("\t") | {key: .[0], value: .[1]})
   | from_entries) as $peak
  | (.results[] | select(.command == "cat") | .median) as $cat
  | .results[]
  | [.command, (.median * 1000 | floor | tostring) + " ms",
     "± " + (.stddev * 1000 | floor | tostring) + " ms",
     ((.median / $cat * 100 | round) / 100 | tostring) + " × cat",
     (if $peak[.command] then "peak " + $peak[.command] + " KiB" else "" end)]
  | @tsv' "$json" | column -t -s $'\t'
jq -r --arg all "quiblton, all $all CPUs" '
  [.results[] | {key: .command, value: .median}] | from_entries
  | "all CPUs vs wc -w: \((.["wc -w"] / .[$all] * 10 | round) / 10) × faster; ",
    "pseudo-terminal vs no terminal: \((.["quiblton, all CPUs, pseudo-terminal"] / .[$all] * 100 | round) / 100) ×"
  ' "$json" | tr -d '\n'
echo
