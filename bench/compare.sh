#!/usr/bin/env bash
# Times the program against cat, wc, a read-only floor (bench/read_floor.cpp)
# and a public SIMD word counter (the peer, fastlwc) on a 1 GiB text with
# hyperfine, in interleaved rounds: on 1, 2, 4 and all usable CPUs (taskset),
# with the display on a pseudo-terminal, forced to other kernels, and from a
# cold cache: the 1 GiB text, and a text larger than half the memory
# available made of copies of it (which the program reads around the page
# cache), each evicted from the cache before every run. Prints each median as
# a ratio to cat in the same rounds (cold rows: to cat from a cold cache of
# the same text) and to the read-only floor on the same CPUs, the peak memory
# of the program and the peer, the page-cache residency of the texts before
# and after (and around each cold run of the program), a start-up row on a
# 13-byte file (ratios to wc -w), and draws the ratios as a chart; checks
# that the program's counts are the word count of an independent tr | wc -l.
#
#   bench/compare.sh [TEXT]
#
# Without TEXT it makes build/compare/text-1G.txt (once) from the texts found
# on this machine: half of it with LF line ends, half with CR LF. The program
# is built by the bench preset, in build/bench, the peer from
# ../shared/peers/fastlwc into build/compare/peer. Needs nothing but Debian's
# packages, which it installs where missing. Settings (environment):
#   RUNS=10          rounds; each runs the quick commands 3 times, the slow once
#   COLD=1           COLD=0 leaves out the cold-cache rows; COLD_RUNS=5 rounds
#   BIG=1            BIG=0 leaves out the text larger than half the memory
#                    available; BIG_RUNS=3 rounds of it (among the cold ones)
#   STARTUP_RUNS=1000  runs of each start-up command (0 leaves the row out)
#   ENGINES=scalar   kernels forced by QUIBLTON_ENGINE, a row on 1 and all CPUs each
#   CACHE=keep       how the text is in the page cache: keep (topped up by cat),
#                    read (evicted, then read back: read-ahead pages) or
#                    written (copied anew: written pages)
#   SIZE=1G          the size of the text made without TEXT
#   CHART=build/compare/compare.png   where the chart goes (from the top of
#   PEER=../shared/peers/fastlwc      the peer's source     the repository)
#   PERF=1           PERF=0 leaves out the perf stat of context switches
set -euo pipefail
text="${1:+$(realpath "$1")}" # before the cd, so a relative name works
cd "$(dirname "$0")/.."
scripts/install-deps cmake ninja-build g++ gcc libgomp1 libbenchmark-dev hyperfine jq time \
  util-linux bsdutils coreutils gnuplot-nox
[ "${PERF:-1}" = 0 ] || scripts/install-deps linux-perf

dir=build/compare
mkdir -p "$dir"
rm -f "$dir"/round-*.json "$dir"/cold-*.json "$dir"/startup-*.json
runs="${RUNS:-10}"
cold_runs="${COLD_RUNS:-5}"
big_runs="${BIG_RUNS:-3}"
startup_runs="${STARTUP_RUNS:-1000}"
for setting in "RUNS=$runs" "COLD_RUNS=$cold_runs" "BIG_RUNS=$big_runs" "STARTUP_RUNS=$startup_runs"; do
  if [[ ! ${setting#*=} =~ ^[0-9]+$ ]] || { [[ $setting == RUNS=* ]] && ((${setting#*=} < 1)); }; then
    echo "bad setting $setting: a whole number, RUNS at least 1" >&2
    exit 2
  fi
done
cache="${CACHE:-keep}"
case "$cache" in keep | read | written) ;; *) echo "CACHE is keep, read or written, not $cache" >&2; exit 2 ;; esac
chart="${CHART:-$dir/compare.png}"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

cmake --preset bench >/dev/null
nice cmake --build --preset bench --target quiblton -j "${JOBS:-6}" >/dev/null
program="$PWD/build/bench/src/run/quiblton"
# The pseudo-terminal for the display; script(1) is timed too, but its own
# waits of 10 ms at start and end are no cost of the program.
pty_run="$PWD/$dir/pty_run"
c++ -std=c++20 -O2 -o "$pty_run" bench/pty_run.cpp -lutil
# The read-only floor: the program's hand-out of regions, nothing counted.
floor="$PWD/$dir/read_floor"
c++ -std=c++20 -O2 -pthread -o "$floor" bench/read_floor.cpp

# The peer, built as its README says, for this processor (its AVX-512 path
# where the processor has one, AVX2 otherwise). Never part of the repository.
peer_src="${PEER:-../shared/peers/fastlwc}"
peer1="" peer_mt=""
if [ -f "$peer_src/fastlwc.c" ] && [ -f "$peer_src/fastlwc-mt.c" ]; then
  mkdir -p "$dir/peer"
  cc -std=gnu11 -O3 -march=native -I "$peer_src" "$peer_src/fastlwc.c" -o "$dir/peer/fastlwc1"
  cc -std=gnu11 -O3 -march=native -fopenmp -I "$peer_src" "$peer_src/fastlwc-mt.c" -o "$dir/peer/fastlwc-mt"
  peer1="$PWD/$dir/peer/fastlwc1" peer_mt="$PWD/$dir/peer/fastlwc-mt"
else
  echo "(no peer rows: no fastlwc sources in $peer_src)"
fi

make_text() {
  local out="$1" seed="$dir/seed.txt" half=$(($2 / 2))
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

if [ -z "$text" ]; then
  text="$dir/text-${SIZE:-1G}.txt"
  [ -f "$text" ] || make_text "$text" "$(numfmt --from=iec "${SIZE:-1G}")"
fi
text="$(realpath "$text")"
size=$(stat -c %s "$text")
echo "text: $text, $size bytes"

# The page-cache residency of the text: how it came there changes every
# figure (pages written, read ahead or partly evicted differ by half).
residency() {
  local file="${1:-$text}" res bytes
  res=$(fincore --bytes --noheadings --output RES "$file" | tr -d ' ')
  bytes=$(stat -c %s "$file")
  echo "$((res / 1048576)) of $((bytes / 1048576)) MiB ($((res * 100 / (bytes > 0 ? bytes : 1))) %)"
}
# The text alone (posix_fadvise POSIX_FADV_DONTNEED through dd), which leaves
# the other users of the machine their cache.
evict() { dd if="${1:-$text}" iflag=nocache count=0 status=none; }
resident_before="$(residency)"
echo "page cache before: $resident_before"
sync "$text"
case "$cache" in
  read) evict ;;
  written) cp "$text" "$text.copy" && mv "$text.copy" "$text" && sync "$text" ;;
esac
cat "$text" >/dev/null # warm the page cache
resident_warm="$(residency)"
echo "page cache warmed ($cache): $resident_warm"

# The count with no terminal: the summary sentence goes to standard output.
count=$(setsid -w "$program" "$text" </dev/null | sed -n 's/.* contains \([0-9]*\) words\?\..*/\1/p')
independent=$(LC_ALL=C tr -cs 'A-Za-z0-9' '\n' <"$text" | wc -l)
# tr turns every run of non-word bytes into one line end: a text that starts
# with a non-word byte gets one line more, one that ends in a word one less.
first_byte=$(head -c 1 "$text" | LC_ALL=C tr -d 'A-Za-z0-9' | wc -c)
last_byte=$(tail -c 1 "$text" | LC_ALL=C tr -d 'A-Za-z0-9' | wc -c)
independent=$((independent - first_byte + 1 - last_byte))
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
cpu_list() { local IFS=,; echo "${allowed[*]:0:$1}"; }
sets=()
for n in 1 2 4; do ((n < all)) && sets+=("$n"); done
sets+=("$all")
cpus() { if (($1 == 1)); then echo "1 CPU"; elif (($1 == all)); then echo "all $1 CPUs"; else echo "$1 CPUs"; fi; }
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
t=$(q "$text") p=$(q "$program")

# Rows: name, command. Every command runs without
# a shell (hyperfine -N) and through taskset, cat too, so that each pays the
# same start; hyperfine itself runs without a controlling terminal (setsid),
# so the program draws nothing unless a row gives it a terminal.
quick=("cat" "taskset -c $(cpu_list "$all") cat $t")
fl=$(q "$floor")
for n in "${sets[@]}"; do quick+=("read-only floor, $(cpus "$n")" "taskset -c $(cpu_list "$n") $fl $t"); done
for n in "${sets[@]}"; do quick+=("quiblton, $(cpus "$n")" "taskset -c $(cpu_list "$n") $p $t"); done
if [ -n "$peer1" ]; then
  quick+=("fastlwc, 1 CPU" "taskset -c $(cpu_list 1) $(q "$peer1") $t")
  for n in "${sets[@]}"; do
    ((n > 1)) && quick+=("fastlwc-mt, $(cpus "$n")" "taskset -c $(cpu_list "$n") $(q "$peer_mt") $t")
  done
fi
quick+=(
  "quiblton, all CPUs, pseudo-terminal" "taskset -c $(cpu_list "$all") $(q "$pty_run") $p $t"
  "quiblton, all CPUs, script -qfec" "taskset -c $(cpu_list "$all") script -qfec \"$p $t\" /dev/null"
)
read -r -a engines <<<"${ENGINES-scalar}"
engine_rows() {
  engine_list=()
  for n in 1 "$all"; do
    engine_list+=("quiblton, $1, $(cpus "$n")" "taskset -c $(cpu_list "$n") $p $t")
    ((all == 1)) && break
  done
  return 0
}
# shellcheck disable=SC2034 # used through args
slow=(
  "LC_ALL=C wc -w" "env LC_ALL=C wc -w $t"
  "wc -w" "wc -w $t"
  "tr | wc -l" "sh -c \"LC_ALL=C tr -cs 'A-Za-z0-9' '\\\\n' <$t | wc -l\""
)
args() {
  local -n list=$1
  for ((k = 0; k < ${#list[@]}; k += 2)); do printf '%s\0%s\0%s\0' -n "${list[k]}" "${list[k + 1]}"; done
}
# hyperfine's warnings of outliers are left out; its errors are shown.
bench() {
  setsid -w hyperfine -N --style basic "$@" </dev/null >/dev/null 2>"$dir/hyperfine.err" ||
    { cat "$dir/hyperfine.err" >&2; return 1; }
}

progress() { [ -t 2 ] && printf '\r%-30s\r%s' "" "$1" >&2; return 0; }

# Interleaved rounds: a load that comes and goes on a shared machine falls on
# every command alike, and the ratios to cat are of the same rounds.
mapfile -d '' quick_args < <(args quick)
mapfile -d '' slow_args < <(args slow)
bench --runs 1 "${quick_args[@]}" # warm-up
for ((round = 1; round <= runs; round++)); do
  progress "round $round of $runs"
  bench --runs 3 --export-json "$dir/round-$round-1.json" "${quick_args[@]}"
  for ((e = 0; e < ${#engines[@]}; e++)); do
    engine_rows "${engines[e]}"
    mapfile -d '' engine_args < <(args engine_list)
    QUIBLTON_ENGINE="${engines[e]}" bench --runs 3 --export-json "$dir/round-$round-2-$((100 + e)).json" "${engine_args[@]}"
  done
  bench --runs 1 --export-json "$dir/round-$round-3.json" "${slow_args[@]}"
done
progress ""
resident_after="$(residency)"
echo "page cache after the warm rounds: $resident_after"

# The times of many hyperfine runs, merged by command (in their first order)
# with the median, and the standard deviation where there are two times or more.
merge() {
  jq -s '
    def median: sort | length as $n
      | if $n % 2 == 1 then .[($n - 1) / 2] else (.[$n / 2 - 1] + .[$n / 2]) / 2 end;
    def stddev: length as $n | (add / $n) as $mean
      | if $n < 2 then null else (map((. - $mean) * (. - $mean)) | add / ($n - 1) | sqrt) end;
    reduce (.[].results[]) as $r ({}; .[$r.command] += $r.times)
    | {results: [to_entries[] | {command: .key, times: .value, runs: (.value | length),
                                 median: (.value | median), stddev: (.value | stddev)}]}' "$@"
}
# Merged in the order of the rows, whatever the names of the files.
warm=()
for ((round = 1; round <= runs; round++)); do warm+=("$dir/round-$round-"*.json); done
merge "${warm[@]}" >"$dir/warm.json"

# Cold cache: each run reads its text from the device, the text alone evicted
# from the page cache before it, and again after it, so that a text larger
# than the cache keeps no one else's pages out of it between runs. Every
# command of both texts takes its turn in the same rounds. The page-cache
# residency of the text is taken before and after each run of the program.
cold_note="" big_note="" big="" big_label=""
: >"$dir/cold-residency.tsv"
if [ "${COLD:-1}" = 0 ]; then
  cold_note="COLD=0: no cold-cache rows"
elif ((cold_runs == 0)); then
  cold_note="COLD_RUNS=0: no cold-cache rows"
else
  evict
  left=$(fincore --bytes --noheadings --output RES "$text" | tr -d ' ')
  if ((left * 100 > size)); then
    cold_note="no cold-cache rows: $((left / 1048576)) MiB of the text stay in the page cache after posix_fadvise (tmpfs?)"
  fi
fi
# The big text: copies of the text, larger than half the memory available
# with a copy to spare (the program then reads it around the page cache),
# written around the cache (dd oflag=direct) where the disk has room for it
# and 4 GiB more, and deleted at the end. Copies of a text that begins and
# ends with a word character join two words at each seam.
if [ -n "$cold_note" ]; then
  :
elif [ "${BIG:-1}" = 0 ] || ((big_runs == 0)); then
  big_note="BIG=0: no text larger than half the memory available"
else
  available=$(($(awk '/^MemAvailable:/ {print $2}' /proc/meminfo) * 1024))
  copies=$((available / 2 / size + 2))
  room=$(df --output=avail -B1 "$dir" | tail -n 1 | tr -d ' ')
  if ((room < copies * size + (4 << 30))); then
    big_note="no big text: $copies copies of the text need $(((copies * size) >> 30)) GiB and 4 more, the disk has $((room >> 30)) GiB"
  else
    big="$PWD/$dir/text-big.txt"
    trap 'rm -f "$big"' EXIT
    progress "writing $copies copies of the text"
    for ((k = 0; k < copies; k++)); do cat "$text"; done |
      dd of="$big" bs=4M iflag=fullblock oflag=direct status=none
    progress ""
    big_size=$(stat -c %s "$big")
    big_label="$((big_size >> 30)) GiB text"
    joined=$(( (1 - first_byte) * (1 - last_byte) ))
    big_words=$((copies * count - (copies - 1) * joined))
    evict "$big"
    big_before="$(residency "$big")"
    big_peak_out="$dir/peak-big.txt"
    big_count=$(setsid -w /usr/bin/time -f '%M' -o "$big_peak_out" taskset -c "$(cpu_list "$all")" \
      "$program" "$big" </dev/null | sed -n 's/.* contains \([0-9]*\) words\?\..*/\1/p')
    big_after="$(residency "$big")"
    evict "$big"
    echo "big text: $big_label ($big_size bytes, $copies copies), $(awk '/^MemAvailable:/ {printf "%.1f", $2 / 1048576}' /proc/meminfo) GiB available"
    echo "words: program $big_count, expected $big_words; page cache $big_before before, $big_after after"
    if [ "$big_count" != "$big_words" ]; then
      echo "the counts of the big text differ" >&2
      exit 1
    fi
  fi
fi
if [ -z "$cold_note" ]; then
  all_cpus=$(cpu_list "$all")
  # name, command, for a text (its label suffix)
  cold_rows() {
    local file="$1" suffix="$2"
    local f
    f=$(q "$file")
    cold=(
      "cat$suffix" "taskset -c $all_cpus cat $f"
      "quiblton, $(cpus "$all")$suffix" "taskset -c $all_cpus $p $f"
    )
    [ -n "$peer_mt" ] && cold+=("fastlwc-mt, $(cpus "$all")$suffix" "taskset -c $all_cpus $(q "$peer_mt") $f")
    cold+=(
      "read-only floor, $(cpus "$all")$suffix" "taskset -c $all_cpus $fl $f"
      "device floor (O_DIRECT)$suffix" "taskset -c $all_cpus $fl --direct $f"
      "device floor, bytes read after$suffix" "taskset -c $all_cpus $fl --touch $f"
    )
  }
  cold_run() { # name command file json
    evict "$3"
    local before
    before="$(residency "$3")"
    bench --runs 1 --export-json "$4" -n "$1" "$2"
    case "$1" in quiblton*) printf '%s\t%s\t%s\n' "$1" "$before" "$(residency "$3")" >>"$dir/cold-residency.tsv" ;; esac
    evict "$3"
  }
  for ((round = 1; round <= cold_runs; round++)); do
    progress "cold round $round of $cold_runs"
    cold_rows "$text" ", cold cache"
    for ((k = 0; k < ${#cold[@]}; k += 2)); do
      cold_run "${cold[k]}" "${cold[k + 1]}" "$text" "$dir/cold-$round-$((100 + k)).json"
    done
    if [ -n "$big" ] && ((round <= big_runs)); then
      cold_rows "$big" ", $big_label, cold cache"
      for ((k = 0; k < ${#cold[@]}; k += 2)); do
        cold_run "${cold[k]}" "${cold[k + 1]}" "$big" "$dir/cold-$round-$((200 + k)).json"
      done
    fi
  done
  progress ""
  merge "$dir"/cold-*.json >"$dir/cold.json"
  cat "$text" >/dev/null
fi
[ -n "$big_note" ] && echo "($big_note)"
[ -n "$cold_note" ] && echo "($cold_note)"

# Start-up: a 13-byte file, as many runs as the start of a process needs to
# show through the noise, in interleaved rounds too; ratios to wc -w.
if ((startup_runs > 0)); then
  tiny="$PWD/$dir/tiny.txt"
  printf 'Hello, world\n' >"$tiny"
  tq=$(q "$tiny")
  startup=("quiblton, 13 bytes" "$p $tq" "wc -w, 13 bytes" "wc -w $tq")
  [ -n "$peer1" ] && startup+=("fastlwc, 13 bytes" "$(q "$peer1") $tq")
  mapfile -d '' startup_args < <(args startup)
  per_round=$(((startup_runs + runs - 1) / runs))
  bench --warmup 20 --runs 1 "${startup_args[@]}"
  for ((round = 1; round <= runs; round++)); do
    progress "start-up round $round of $runs"
    bench --runs "$per_round" --export-json "$dir/startup-$round.json" "${startup_args[@]}"
  done
  progress ""
  merge "$dir"/startup-*.json >"$dir/startup.json"
fi

# Peak resident memory of each row of the program and the peer, one more run each.
peak() {
  local command="$1" engine="$2" out="$dir/peak.txt"
  eval "set -- $command"
  env ${engine:+QUIBLTON_ENGINE="$engine"} setsid -w /usr/bin/time -f '%M' -o "$out" "$@" </dev/null >/dev/null 2>&1 || true
  tail -n 1 "$out"
}
: >"$dir/peak.tsv"
for ((k = 0; k < ${#quick[@]}; k += 2)); do
  case "${quick[k]}" in quiblton* | fastlwc*)
    echo "${quick[k]}"$'\t'"$(peak "${quick[k + 1]}" "")" >>"$dir/peak.tsv" ;;
  esac
done
for engine in "${engines[@]}"; do
  engine_rows "$engine"
  for ((k = 0; k < ${#engine_list[@]}; k += 2)); do
    echo "${engine_list[k]}"$'\t'"$(peak "${engine_list[k + 1]}" "$engine")" >>"$dir/peak.tsv"
  done
done
# Around the page cache: the run that checked the big text's count, cold.
[ -n "$big" ] && echo "quiblton, $(cpus "$all"), $big_label, cold cache"$'\t'"$(tail -n 1 "$big_peak_out")" >>"$dir/peak.tsv"

# Context switches and processors used on all CPUs (perf stat, where it works).
perf_lines=()
if [ "${PERF:-1}" != 0 ] && command -v perf >/dev/null; then
  for row in "quiblton:$program" ${peer_mt:+"fastlwc-mt:$peer_mt"}; do
    name=${row%%:*} binary=${row#*:}
    if stats=$(LC_ALL=C setsid -w perf stat -r 5 -e context-switches,task-clock -- \
      taskset -c "$(cpu_list "$all")" "$binary" "$text" 2>&1 >/dev/null </dev/null); then
      perf_lines+=("$(awk -v name="$name, $(cpus "$all")" '
        $2 == "context-switches" {switches = $1}
        $3 == "task-clock" {used = $1}
        /seconds time elapsed/ {elapsed = $1}
        END {printf "%s: %d context switches, %.0f ms of processor time in %.0f ms, %.1f processors used (perf stat, means of 5 runs)", name, switches, used, elapsed * 1000, (elapsed > 0 ? used / 1000 / elapsed : 0)}' <<<"$stats")")
    else
      perf_lines+=("(no context switches of $name: perf stat failed here: $(tail -n 1 <<<"$stats"))")
    fi
  done
fi

# The figures: a table on the terminal and in Markdown, and the chart.
processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
[ -z "$processor" ] && processor=$(uname -m)
features=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -x -E 'avx2|avx512bw|avx512vbmi|avx512_vpopcntdq|gfni' | tr '\n' ' ' | sed 's/ $//')
machine="nproc $(nproc) (of $(nproc --all)), $processor${features:+ ($features)}"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
header=(
  "machine: $machine, $all CPUs usable here; $(uname -r)"
  "date: $started; load average $load_before at the start, $load_after at the end"
  "text: $(basename "$text"), $size bytes; page cache: $resident_before before, $resident_warm warmed ($cache), $resident_after after the warm rounds"
  "medians of $runs rounds (quick rows 3 runs a round); ratios to cat in the same rounds, and to the read-only floor on the same CPUs"
)
[ -n "$cold_note" ] && header+=("$cold_note")
if [ -z "$cold_note" ]; then
  header+=("cold rows: $cold_runs rounds, ratios to cat from a cold cache of the same text, and to the device floor (O_DIRECT into huge pages)")
  [ -n "$big" ] && header+=("big text: $big_label, $big_size bytes ($copies copies of the text, $big_words words, counted exactly), $big_runs rounds; $(printf '%s' "$available" | awk '{printf "%.1f", $1 / 1073741824}') GiB available when it was made")
  [ -n "$big_note" ] && header+=("$big_note")
  # Residency before and after each cold run of the program, in its order.
  while IFS= read -r row; do
    header+=("page cache around each cold run of $row: $(awk -F'\t' -v row="$row" '$1 == row {
        match($2, /[0-9]+ %/); before = substr($2, RSTART, RLENGTH - 2)
        match($3, /[0-9]+ %/); after = substr($3, RSTART, RLENGTH - 2)
        printf "%s%s -> %s %%", (n++ ? ", " : ""), before, after }' "$dir/cold-residency.tsv")")
  done < <(cut -f1 "$dir/cold-residency.tsv" | awk '!seen[$0]++')
fi
printf '\n'
printf '%s\n' "${header[@]}"
[ -n "$cold_note" ] && echo '{"results": []}' >"$dir/cold.json"
((startup_runs > 0)) || echo '{"results": []}' >"$dir/startup.json"
jq -n --slurpfile w "$dir/warm.json" --slurpfile c "$dir/cold.json" --slurpfile s "$dir/startup.json" \
  '{warm: $w[0].results, cold: $c[0].results, startup: $s[0].results}' >"$dir/all.json"
table() {
  jq -r --rawfile peaks "$dir/peak.tsv" --argjson markdown "$1" '
    ($peaks | split("\n") | map(select(length > 0) | split("\t") | {key: .[0], value: .[1]})
     | from_entries) as $peak
    | def ms: . * 1000 | if . >= 100 then round | tostring else (. * 10 | round) / 10 | tostring end;
      def ratio: (. * 100 | round) as $c
        | "\($c / 100 | floor).\($c % 100 | tostring | if length < 2 then "0" + . else . end)";
    (.warm[] | select(.command == "cat") | .median) as $cat
    | ([.startup[] | select(.command == "wc -w, 13 bytes") | .median] | first // 1) as $wc
    | ([.warm[], .cold[] | {key: .command, value: .median}] | from_entries) as $median
    # The CPUs of a warm row, the text of a cold one: what its floor shares.
    | def cpus: capture(", (?<c>(all )?[0-9]+ CPUs?)$").c // null;
      def text: capture("(?<t>(, [0-9]+ GiB text)?, cold cache)$").t;
    (.warm | map(. + {base: $cat, unit: "cat",
                      floor: (.command | cpus | if . then $median["read-only floor, " + .] else null end)}))
    + (.cold | map((.command | text) as $t
                   | . + {base: $median["cat" + $t], unit: "cat", floor: $median["device floor (O_DIRECT)" + $t]}))
    + (.startup | map(. + {base: $wc, unit: "wc -w"}))
    | .[]
    | [.command, (.median | ms) + " ms",
       (if .stddev then "± " + (.stddev | ms) + " ms" else "" end),
       (.median / .base | ratio) + " × " + .unit,
       (if .floor and (.command | startswith("read-only floor") or startswith("device floor") | not)
        then (.median / .floor | ratio) + " × floor" else "" end),
       (.runs | tostring) + " runs",
       (if $peak[.command] then "peak " + (($peak[.command] | tonumber) / 1024 * 10 | round / 10 | tostring) + " MiB" else "" end)]
    | if $markdown then "| " + (map(gsub("\\|"; "\\|")) | join(" | ")) + " |" else @tsv end' "$dir/all.json"
}
table false | column -t -s $'\t'
for line in "${perf_lines[@]}"; do echo "$line"; done
{
  printf '%s  \n' "${header[@]}"
  echo
  echo "| command | median | ± | × cat | × floor | runs | peak memory |"
  echo "|---|---|---|---|---|---|---|"
  table true
  echo
  for line in "${perf_lines[@]}"; do echo "$line  "; done
} >"$dir/figures.md"

# The chart: × cat against the CPU count, the program beside the peer and cat.
{
  echo "# cpus quiblton fastlwc"
  for n in "${sets[@]}"; do
    jq -r --arg q "quiblton, $(cpus "$n")" --arg f "$( ((n == 1)) && echo "fastlwc, 1 CPU" || echo "fastlwc-mt, $(cpus "$n")")" --arg n "$n" '
      (.results[] | select(.command == "cat") | .median) as $cat
      | [.results[] | {key: .command, value: (.median / $cat)}] | from_entries
      | "\($n) \(.[$q]) \(.[$f] // "NaN")"' "$dir/warm.json"
  done
} >"$dir/chart.dat"
xtics=$(for n in "${sets[@]}"; do printf '"%s" %s, ' "$n" "$n"; done | sed 's/, $//')
gnuplot <<EOF
set terminal pngcairo size 900,560 font "Sans,11" noenhanced
set output "$chart"
set title "Time against the CPU count (taskset -c): medians of $runs rounds as × cat in the same rounds (cat: \\
$(jq -r '.results[] | select(.command == "cat") | .median * 1000 | round' "$dir/warm.json") ms)\n$machine\n\
$started, load average $load_before at the start, $load_after at the end\n\
text of $((size / 1048576)) MiB, page cache $resident_after after the warm rounds" font "Sans,10"
set xlabel "CPUs"
set ylabel "× cat (lower is faster)"
set logscale x 2
set xtics ($xtics)
set xrange [0.8:$all * 1.25]
set yrange [0:*]
set grid ytics
set key top right
plot "$dir/chart.dat" using 1:2 with linespoints lw 2 pt 7 title "quiblton", \
     "$dir/chart.dat" using 1:3 with linespoints lw 2 pt 5 title "fastlwc (1 CPU), fastlwc-mt", \
     1 with lines dt 2 lc rgb "black" title "cat"
EOF
echo "figures: $dir/figures.md, chart: $chart"
