# Sourced by the wine tests: a prefix of their own in a scratch directory
# ($prefix), whose server and directory go at the end, and fail().
# Wants $server (the wineserver).
work=$(mktemp -d "${TMPDIR:-/tmp}/quiblton-wine-XXXXXX")
prefix=$work/prefix
cleanup() {
  WINEPREFIX=$prefix "$server" -k 2>/dev/null || true
  WINEPREFIX=$prefix "$server" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f $prefix.log ]] && tail -n 20 "$prefix.log" >&2
  exit 1
}
