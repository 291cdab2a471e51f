#!/usr/bin/env bash
# Times the program against cat and wc on a 1 GiB text with hyperfine,
# and prints each median time as a ratio to cat; checks that the program's count is
# the word count of an independent tr | wc -l; gives the peak memory.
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

# The quick commands, whose ratios are the targets, run three times as often
# as the slow ones: on a shared machine the medians need the runs.
runs="${RUNS:-10}"
json="$dir/times.json"
hyperfine --warmup 1 --runs "$((runs * 3))" --export-json "$dir/quick.json" --style basic \
  -n "cat" "cat '$text' >/dev/null" \
  -n "quiblton, no terminal" "setsid -w '$program' '$text' </dev/null >/dev/null" \
  -n "quiblton, pseudo-terminal" "'$pty_run' '$program' '$text' </dev/null >/dev/null" \
  -n "quiblton, script -qfec" "script -qfec \"'$program' '$text'\" /dev/null </dev/null >/dev/null" \
  -n "quiblton, scalar engine" "QUIBLTON_ENGINE=scalar setsid -w '$program' '$text' </dev/null >/dev/null" \
  >/dev/null
hyperfine --warmup 1 --runs "$runs" --export-json "$dir/slow.json" --style basic \
  -n "LC_ALL=C wc -w" "LC_ALL=C wc -w '$text' >/dev/null" \
  -n "wc -w" "wc -w '$text' >/dev/null" \
  -n "tr | wc -l" "LC_ALL=C tr -cs 'A-Za-z0-9' '\\n' <'$text' | wc -l >/dev/null" >/dev/null
jq -s '{results: (.[0].results + .[1].results)}' "$dir/quick.json" "$dir/slow.json" >"$json"

echo
echo "median times on $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'):"
jq -r '
  (.results[] | select(.command == "cat") | .median) as $cat
  | .results[]
  | [.command, (.median * 1000 | floor | tostring) + " ms",
     "± " + (.stddev * 1000 | floor | tostring) + " ms",
     ((.median / $cat * 100 | round) / 100 | tostring) + " × cat"]
  | @tsv' "$json" | column -t -s $'\t'
jq -r '
  [.results[] | {key: .command, value: .median}] | from_entries
  | "no terminal vs wc -w: \((.["wc -w"] / .["quiblton, no terminal"] * 10 | round) / 10) × faster; ",
    "pseudo-terminal vs no terminal: \((.["quiblton, pseudo-terminal"] / .["quiblton, no terminal"] * 100 | round) / 100) ×"
  ' "$json" | tr -d '\n'
echo

rss=$( { /usr/bin/time -v setsid -w "$program" "$text" </dev/null >/dev/null; } 2>&1 |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "peak resident memory: $rss KiB"
