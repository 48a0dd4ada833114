#!/usr/bin/env bash
# Compares strider's pass rates with a reference that does the same work as bare loops: strider_ref maps the same
# size, runs the same threads with the same pinning, waits out the same five-second counter calibration before the
# first pass, times each pass with the same serialised time stamps, and writes and verifies every word with one
# 32-bit store or load of the same pattern, visiting each thread's pages in the same orders (ascending, then
# strider's permutation).
# The ratio of each pass kind is thus strider's own overhead (counting, monitoring, reports).
# Each round runs both programs back to back, strider first in even rounds and the reference first in odd ones,
# and yields one ratio per pass kind (the kind's mean rate in strider over its mean rate in the reference);
# the figure reported is the median of these per-round ratios. Each round also runs the reference a second time,
# in strider's place on the other side of the first reference run (last in even rounds, first in odd ones), and
# the same ratios of the second reference run over the first show the method's own noise.
# Usage: perf/strider.sh [BUILD_DIR]   (default build/)
# Environment: THREADS (OpenMP threads, pinned to CPUs 0 to THREADS-1, default 2), SIZE_MIB (walk size,
#              default 1024), ROUNDS (rounds, default 5).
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

run_strider() {
  "$strider" "" 50 "$half" "$divisor" 0 >"$tmp/strider.out"
  used=$(sed -n 's/^Total memory is .* - \([0-9]*\) bytes (.*$/\1/p' "$tmp/strider.out")
}
run_reference() {  # output file
  "$reference" "$used" >"$1"
  grep -q '^mismatches 0$' "$1" || { echo "reference found mismatches" >&2; exit 1; }
}
# The reference takes strider's used size, which round 0 (strider first) finds.
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    run_strider
    run_reference "$tmp/ref.out"
    run_reference "$tmp/ref2.out"
  else
    run_reference "$tmp/ref2.out"
    run_reference "$tmp/ref.out"
    run_strider
  fi
  # One line per round: strider's eight rates, the reference's, then the second reference run's.
  paste -d' ' <(strider_rates "$tmp/strider.out" | paste -sd' ') <(reference_rates "$tmp/ref.out" | paste -sd' ') \
    <(reference_rates "$tmp/ref2.out" | paste -sd' ') >>"$tmp/rates"
done
entries=$(sed -n 's/^Permutation table has \([0-9]*\) entries\.$/\1/p' "$tmp/strider.out")

echo "strider against bare loops with its accesses and page orders: $threads threads on CPUs $GOMP_CPU_AFFINITY," \
  "$((entries * threads / 256)) MiB walked, $rounds rounds (order swapped every round; medians over the rounds)"
awk -v target="$target" '
  { rounds = NR; for (i = 0; i < 24; i++) rate[NR, i] = $(i + 1) }
  END {
    status = 0
    kind("write, first touch", "0")
    kind("write, ascending", "2")
    kind("verify, ascending", "1 3")
    kind("write, shuffled", "4 6")
    kind("verify, shuffled", "5 7")
    noise = sprintf("%.3f %.3f %.3f %.3f %.3f", itself("0"), itself("2"), itself("1 3"), itself("4 6"), itself("5 7"))
    split(noise, m, " ")
    lo = m[1]; hi = m[1]
    for (i = 2; i <= 5; i++) { if (m[i] < lo) lo = m[i]; if (m[i] > hi) hi = m[i] }
    printf "  reference against itself, same kinds in the same order: ratios %s (band 0.98 to 1.02): %s\n",
           noise, (lo >= 0.98 && hi <= 1.02 ? "ok" : "NOISY")
    exit status
  }
  # Per round, the mean rate of the given passes in the run whose rates start at column col (0 strider, 16 the
  # second reference run) into top, the first reference run'"'"'s into bottom, and their ratio into ratio.
  function per_round(passes, col, top, bottom, ratio,   list, n, i, k, s, r) {
    n = split(passes, list, " ")
    for (k = 1; k <= rounds; k++) {
      s = 0; r = 0
      for (i = 1; i <= n; i++) { s += rate[k, col + list[i]]; r += rate[k, 8 + list[i]] }
      top[k] = s / n; bottom[k] = r / n
      ratio[k] = r > 0 ? s / r : 0
    }
  }
  # Median over the rounds of the second reference run over the first for the given passes.
  function itself(passes,   top, bottom, ratio) {
    per_round(passes, 16, top, bottom, ratio)
    return median(ratio, rounds)
  }
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function kind(name, passes,   sr, rr, ratio, m) {
    per_round(passes, 0, sr, rr, ratio)
    m = median(ratio, rounds)
    if (m < target) status = 1
    printf "  %-19s passes %-4s strider %8d MiB/s   reference %8d MiB/s   ratio %.3f (rounds %.3f to %.3f; target %.2f): %s\n",
           name, passes, median(sr, rounds), median(rr, rounds), m, ratio[1], ratio[rounds], target,
           (m >= target ? "ok" : "BELOW TARGET")
  }' "$tmp/rates"
