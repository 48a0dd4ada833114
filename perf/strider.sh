#!/usr/bin/env bash
# Compares strider's pass rates with a reference that does the same work as bare loops: strider_ref maps the same
# size, runs the same threads with the same pinning, and writes and verifies every word with one 32-bit store or
# load of the same pattern, visiting each thread's pages in the same orders (ascending, then strider's permutation).
# The ratio of each pass kind is thus strider's own overhead (counting, monitoring, reports).
# Usage: perf/strider.sh [BUILD_DIR]   (default build/)
# Environment: THREADS (OpenMP threads, pinned to CPUs 0 to THREADS-1, default 2), SIZE_MIB (walk size,
#              default 1024), ROUNDS (times strider and the reference alternate, default 5; best rates kept).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
threads=${THREADS:-2}
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-5}
target=0.95
strider=$build/bin/strider
reference=$build/bin/strider_ref
for p in "$strider" "$reference"; do
  [ -x "$p" ] || { echo "missing $p: build the tree first (./build.sh)" >&2; exit 2; }
done
export OMP_NUM_THREADS=$threads GOMP_CPU_AFFINITY="0-$((threads - 1))"
unset GOMP_VERBOSE OMP_THREAD_LIMIT OMP_DYNAMIC OMP_PROC_BIND OMP_PLACES

# strider maps (physical - physical x 50 / 100) / divisor bytes.
physical=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE)))
half=$((physical - physical * 50 / 100))
divisor=$((half / (size_mib * 1048576)))
[ "$divisor" -ge 1 ] || divisor=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Rates of passes 0 to 7 in MiB/s, one line each: from strider's summary lines, or from the reference.
strider_rates() { awk '$2 == "iter" && $4 == "with" { r[$3] = $(NF - 2) } END { for (p = 0; p < 8; p++) print r[p] + 0 }' "$1"; }
reference_rates() { awk '$1 == "pass" { r[$2] = $3 } END { for (p = 0; p < 8; p++) print r[p] + 0 }' "$1"; }

for ((round = 0; round < rounds; round++)); do
  "$strider" "" 50 "$half" "$divisor" 0 >"$tmp/strider.out"
  used=$(sed -n 's/^Total memory is .* - \([0-9]*\) bytes (.*$/\1/p' "$tmp/strider.out")
  "$reference" "$used" >"$tmp/ref.out"
  grep -q '^mismatches 0$' "$tmp/ref.out" || { echo "reference found mismatches" >&2; exit 1; }
  strider_rates "$tmp/strider.out" | paste -sd' ' >>"$tmp/strider.rates"
  reference_rates "$tmp/ref.out" | paste -sd' ' >>"$tmp/ref.rates"
done
entries=$(sed -n 's/^Permutation table has \([0-9]*\) entries\.$/\1/p' "$tmp/strider.out")

echo "strider against bare loops with its accesses and page orders: $threads threads on CPUs $GOMP_CPU_AFFINITY," \
  "$((entries * threads / 256)) MiB walked, $rounds rounds (best rates)"
awk -v target="$target" '
  FNR == 1 { file++ }
  { for (p = 0; p < 8; p++) if ($(p + 1) > best[file, p]) best[file, p] = $(p + 1) }
  END {
    status = 0
    kind("write, first touch", "0")
    kind("write, ascending", "2")
    kind("verify, ascending", "1 3")
    kind("write, shuffled", "4 6")
    kind("verify, shuffled", "5 7")
    exit status
  }
  function kind(name, passes,   list, n, i, s, r, ratio) {
    n = split(passes, list, " ")
    s = 0; r = 0
    for (i = 1; i <= n; i++) {
      if (best[1, list[i]] > s) s = best[1, list[i]]
      if (best[2, list[i]] > r) r = best[2, list[i]]
    }
    ratio = r > 0 ? s / r : 0
    if (ratio < target) status = 1
    printf "  %-19s passes %-4s strider %8d MiB/s   reference %8d MiB/s   ratio %.3f (target %.2f): %s\n",
           name, passes, s, r, ratio, target, (ratio >= target ? "ok" : "BELOW TARGET")
  }' "$tmp/strider.rates" "$tmp/ref.rates"
