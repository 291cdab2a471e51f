# Helpers of the install tests: a scratch directory, failure, and running the
# program with no controlling terminal.
# The version set in project(), given by CTest.
version=${QUIBLTON_VERSION:?the version of the build, from CTest}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run_detached PROGRAM ARGS...: runs PROGRAM in $work in a new session, so it
# has no controlling terminal, with standard input from /dev/null, started
# through the words of the array $launcher when the script set it. Leaves
# standard output in $work/out, standard error in $work/err and the exit status
# in $status.
run_detached() {
  status=0
  (cd "$work" && exec setsid -w ${launcher[@]+"${launcher[@]}"} "$@" </dev/null >"$work/out" 2>"$work/err") ||
    status=$?
}

# expect_run WHAT STATUS FORMAT PROGRAM ARGS...: standard output must be the
# bytes that printf FORMAT gives, with nothing on standard error.
expect_run() {
  local what=$1 expected_status=$2 format=$3
  shift 3
  run_detached "$@"
  # shellcheck disable=SC2059
  printf "$format" >"$work/expected"
  if ! cmp -s "$work/expected" "$work/out"; then
    echo "$what: standard output differs; expected:" >&2
    od -c "$work/expected" >&2
    echo "got:" >&2
    od -c "$work/out" >&2
    fail "$what"
  fi
  [[ $status -eq $expected_status ]] || fail "$what: exit status $status, expected $expected_status"
  [[ ! -s $work/err ]] || fail "$what: standard error: $(cat "$work/err")"
}

# check_program PROGRAM: a count, a missing file and the help screen, byte for
# byte, as a user without a terminal sees them.
check_program() {
  # 27 bytes, five words.
  printf 'two words\r\nand three more\r\n' >"$work/small.txt"
  expect_run "count" 0 \
    "        Quibbletonia   Version $version"'\r\nFile Size (Bytes): 27\r\nPercent Complete : 100.00%%\r\nNumber of Words  : 5\r\nThe file "SMALL.TXT" contains 5 words.\r\n' \
    "$1" small.txt

  expect_run "missing file" 0 \
    'The file "NOTHERE.TXT" was not found.\r\n' \
    "$1" nothere.txt

  expect_run "help screen" 0 \
    '\r\n    Quibbleton     Version '"$version"'              A word counter for text files\r\n                            Free software under the MIT License\r\n\r\n         USAGE:   QUIBLTON [ENTER]\r\nOPTIONAL USAGE:   QUIBLTON [DRIVE:\\PATH\\]FILENAME.EXT\r\n' \
    "$1" '/?'
}

# expect_manual_page INSTALLED BUILT: the installed page (INSTALLED.gz, or
# INSTALLED where gzip was missing) is the page the build made, and that page
# gives the version in its header.
expect_manual_page() {
  local installed=$1 built=$2
  if [[ -f $installed.gz ]]; then
    gzip -dc "$installed.gz" | cmp -s - "$built" || fail "$installed.gz is not $built"
  elif [[ -f $installed ]]; then
    cmp -s "$installed" "$built" || fail "$installed is not $built"
  else
    fail "no manual page $installed(.gz)"
  fi
  ! grep -n '@[A-Z_]*@' "$built" || fail "$built: a placeholder left unfilled"
  grep -qF "\"quiblton $version\" " <(grep '^\.TH QUIBLTON 1 [0-9-]* ' "$built") ||
    fail "$built: the header does not give version $version: $(grep '^\.TH' "$built")"
}

# make_package BUILD_DIR: the Debian package of the build, made by cpack in
# $work; its path in $deb.
make_package() {
  cpack -G DEB --config "$1/CPackConfig.cmake" -B "$work/out-deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
  shopt -s nullglob
  local debs=("$work"/out-deb/*.deb)
  shopt -u nullglob
  [[ ${#debs[@]} -eq 1 ]] || fail "expected one .deb, found ${#debs[@]}: ${debs[*]}"
  deb=${debs[0]}
}
