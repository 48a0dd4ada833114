#!/usr/bin/env bash
# Compares strider's pass rates with a STREAM-style reference in one run, with the same threads and pinning:
# the reference fills and read-reduces an already-touched buffer of strider's walk size; strider's rewrite
# pass (2, the first write over resident pages) is divided by the fill rate, its verify passes (1 and 3, the
# better one) by the read-reduce rate. The permuted passes (4 and 6, 5 and 7) are shown against reference
# kernels that visit each thread's pages in a shuffled order (no target: the page order sets their pace).
# Usage: perf/strider.sh [BUILD_DIR]   (default build/)
# Environment: THREADS (OpenMP threads, pinned to CPUs 0 to THREADS-1, default 2), SIZE_MIB (walk size,
#              default 2048), ROUNDS (times the reference and strider alternate, default 3; best rates kept).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
threads=${THREADS:-2}
size_mib=${SIZE_MIB:-2048}
rounds=${ROUNDS:-3}
target=0.90
strider=$build/bin/strider
stream=$build/bin/strider_stream
for p in "$strider" "$stream"; do
  [ -x "$p" ] || { echo "missing $p: build the tree first (./build.sh)" >&2; exit 2; }
done
export OMP_NUM_THREADS=$threads GOMP_CPU_AFFINITY="0-$((threads - 1))"
unset GOMP_VERBOSE OMP_THREAD_LIMIT OMP_DYNAMIC OMP_PROC_BIND OMP_PLACES

# strider maps (physical - physical x 50 / 100) / divisor bytes and walks whole pages of each thread.
physical=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE)))
half=$((physical - physical * 50 / 100))
divisor=$((half / (size_mib * 1048576)))
[ "$divisor" -ge 1 ] || divisor=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }
pass_rate() { awk -v p="$2" '$2 == "iter" && $3 == p && $5 == "the" { print $(NF - 2) }' "$1"; }

fill=0 reduce=0 fill_s=0 reduce_s=0 rewrite=0 verify=0 rewrite_p=0 verify_p=0 bytes=0
for ((round = 0; round < rounds; round++)); do
  "$strider" "" 50 "$half" "$divisor" 0 >"$tmp/strider.out"
  entries=$(sed -n 's/^Permutation table has \([0-9]*\) entries\.$/\1/p' "$tmp/strider.out")
  bytes=$((entries * 4096 * threads))
  "$stream" "$bytes" 5 >"$tmp/stream.out"
  fill=$(best "$fill" "$(awk '$1 == "fill" { print $2 }' "$tmp/stream.out")")
  reduce=$(best "$reduce" "$(awk '$1 == "reduce" { print $2 }' "$tmp/stream.out")")
  fill_s=$(best "$fill_s" "$(awk '$1 == "fill-shuffled" { print $2 }' "$tmp/stream.out")")
  reduce_s=$(best "$reduce_s" "$(awk '$1 == "reduce-shuffled" { print $2 }' "$tmp/stream.out")")
  rewrite=$(best "$rewrite" "$(pass_rate "$tmp/strider.out" 2)")
  for p in 1 3; do verify=$(best "$verify" "$(pass_rate "$tmp/strider.out" $p)"); done
  for p in 4 6; do rewrite_p=$(best "$rewrite_p" "$(pass_rate "$tmp/strider.out" $p)"); done
  for p in 5 7; do verify_p=$(best "$verify_p" "$(pass_rate "$tmp/strider.out" $p)"); done
done

echo "strider against a STREAM-style reference: $threads threads on CPUs $GOMP_CPU_AFFINITY," \
  "$((bytes / 1048576)) MiB, $rounds rounds (best rates)"
awk -v fill="$fill" -v reduce="$reduce" -v fill_s="$fill_s" -v reduce_s="$reduce_s" \
    -v w="$rewrite" -v v="$verify" -v wp="$rewrite_p" -v vp="$verify_p" -v target="$target" 'BEGIN {
  status = 0
  row("rewrite, pass 2", w, "fill", fill, 1)
  row("verify, passes 1 and 3", v, "read-reduce", reduce, 1)
  row("rewrite, passes 4 and 6", wp, "fill, shuffled pages", fill_s, 0)
  row("verify, passes 5 and 7", vp, "read-reduce, shuffled pages", reduce_s, 0)
  exit status
}
function row(name, rate, ref_name, ref, checked,   ratio, verdict) {
  ratio = ref > 0 ? rate / ref : 0
  verdict = "(no target)"
  if (checked) {
    verdict = sprintf("(target %.2f): %s", target, ratio >= target ? "ok" : "BELOW TARGET")
    if (ratio < target) status = 1
  }
  printf "  strider %-27s %8d MiB/s   %-27s %8d MiB/s   ratio %.3f %s\n", name, rate, ref_name, ref, ratio, verdict
}'
