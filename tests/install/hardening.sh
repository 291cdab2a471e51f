#!/usr/bin/env bash
# Builds the Debian package and checks that its program is hardened as
# Debian's own packages are: hardening-check (devscripts) on a native build,
# the same checks made with readelf on a cross build, whose code
# hardening-check cannot read; no compiler version strings (.comment).
# Usage: hardening.sh BUILD_DIR CXX_COMPILER
set -euo pipefail
build=$1
compiler=$2
. "$(dirname "$0")/common.sh"

if ! command -v hardening-check >/dev/null; then
  echo "hardening-check is not installed (scripts/install-deps devscripts): the program is not checked"
  exit 77
fi
make_package "$build"
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/quiblton

# Read through a process substitution: grep -q stops at its first match, and
# with pipefail the readelf it leaves writing to a closed pipe would fail a
# pipeline whatever grep found.
elf() { LC_ALL=C readelf -W "$@" "$program"; }
! grep -q ' \.comment ' < <(elf -S) || fail "the packaged program has a .comment section"

# Control-flow protection is marked in a program only when every object it is
# linked from has it, the C library's start files included; where those lack
# it (Debian 12's), every object compiled here must still have it.
start_files=$("$compiler" -print-file-name=Scrt1.o)
case $(elf -h | sed -n 's/^ *Machine: *//p') in
  *X86-64*) feature='x86 feature: IBT, SHSTK' ;;
  AArch64) feature='AArch64 feature: BTI, PAC' ;;
  *) fail "no control-flow protection known for this machine" ;;
esac
if grep -q "$feature" < <(LC_ALL=C readelf -n "$start_files"); then
  grep -q "$feature" < <(elf -n) || fail "the program is not marked \"$feature\""
  cfi_expected=yes
else
  cfi_expected=no
  count=0
  while IFS= read -r -d '' object; do
    grep -q "$feature" < <(LC_ALL=C readelf -n "$object") || fail "$object: not \"$feature\""
    count=$((count + 1))
  done < <(find "$build/src" -name '*.o' -print0)
  ((count > 0)) || fail "no object file of the program found under $build/src"
  echo "$start_files lacks \"$feature\": the linker cannot mark the program;" \
    "all $count objects compiled here have it"
fi

case $(elf -h | sed -n 's/^ *Machine: *//p') in
  *X86-64*)
    options=()
    [[ $cfi_expected == yes ]] || options+=(--nocfprotection)
    hardening-check "${options[@]}" "$program" || fail "hardening-check"
    ;;
  *)
    # What hardening-check looks for, read with readelf.
    [[ $(elf -h | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p') == DYN ]] && grep -q 'Flags: .*PIE' < <(elf -d) ||
      fail "not a position-independent executable"
    grep -q GNU_RELRO < <(elf -l) || fail "no read-only relocations (GNU_RELRO)"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' < <(elf -d) || fail "no immediate binding (BIND_NOW)"
    grep -q ' __stack_chk_fail' < <(elf --dyn-syms) || fail "no stack protector (__stack_chk_fail)"
    grep -E ' __[a-z_]+_chk(@| |$)' < <(elf --dyn-syms) | grep -v __stack_chk_fail >"$work/fortified" || true
    [[ -s $work/fortified ]] ||
      fail "no fortified functions (__*_chk)"
    echo "PIE, RELRO, BIND_NOW, stack protector, fortified functions: yes"
    ;;
esac
echo "hardening: ok"
