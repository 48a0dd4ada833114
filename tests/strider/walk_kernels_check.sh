#!/usr/bin/env bash
# Checks the walk's page kernels in a built strider: one 32-bit store or load per word, no vector registers,
# no prefetch and no non-temporal stores; the pass worker that calls them has no prefetch or streaming either.
# Usage: walk_kernels_check.sh STRIDER
set -uo pipefail
bin=$1
listing=$(objdump -d -C --no-show-raw-insn "$bin") || { echo "cannot disassemble $bin"; exit 1; }
status=0
# Instructions of every function (clones included) whose name begins with $1 and an opening parenthesis.
body() { awk -v name="$1(" 'index($0, " <" name) && /^[0-9a-f]+ </ { on = 1; next } /^$/ { on = 0 } on' <<<"$listing"; }
fail() { echo "$1"; status=1; }
check() {  # function, pattern that must occur, patterns that must not
  local name=$1 need=$2 text
  shift 2
  text=$(body "$name")
  [ -n "$text" ] || { fail "$name: not found"; return; }
  [ -z "$need" ] || grep -Eq "$need" <<<"$text" || fail "$name: no 32-bit access to memory"
  for bad in "$@"; do
    if grep -Eq "$bad" <<<"$text"; then fail "$name: $bad"; grep -E "$bad" <<<"$text" | head -3; fi
  done
}
word_reg='(%e[a-z]+|%r[0-9]+d)'
check walk_write_page 'mov[l]?[[:space:]]+('"$word_reg"'|\$[^,]+),[^,]*\(' '%[xyz]mm' prefetch movnt
check walk_verify_page '\([^)]*\),'"$word_reg"'$' '%[xyz]mm' prefetch movnt
check walk_pass_worker '' prefetch movnt fence
exit $status
