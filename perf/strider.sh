#!/usr/bin/env bash
# strider against a STREAM-style reference, in one run with the same threads and pinning:
# the reference fills and read-reduces an already-touched buffer of strider's walk size, then
# strider's rewrite pass (2) and verify pass (3) rates are divided by the reference's rates.
# Environment: BUILD (build tree, default build), THREADS (default 2), SIZE_MIB (default 2048).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
strider=$build/bin/strider
threads=${THREADS:-2}
size_mib=${SIZE_MIB:-2048}
[ -x "$strider" ] || { echo "strider.sh: build strider first ($strider)" >&2; exit 1; }

export OMP_NUM_THREADS=$threads
export GOMP_CPU_AFFINITY="0-$((threads - 1))"
unset GOMP_VERBOSE

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -O3 -fopenmp -o "$tmp/strider_stream" "$root/perf/strider_stream.cpp"

# strider maps (physical - physical x 50 / 100) / divisor bytes.
physical=$(( $(getconf _PHYS_PAGES) * $(getconf PAGESIZE) ))
half=$(( physical - physical * 50 / 100 ))
divisor=$(( half / (size_mib * 1048576) ))
[ "$divisor" -ge 1 ] || divisor=1

"$strider" "" 50 "$half" "$divisor" 0 > "$tmp/strider.out"
entries=$(sed -n 's/^Permutation table has \([0-9]*\) entries\.$/\1/p' "$tmp/strider.out")
bytes=$(( entries * 4096 * threads ))
"$tmp/strider_stream" "$bytes" 5 > "$tmp/stream.out"

pass_rate() { awk -v p="$1" '$2 == "iter" && $3 == p && $5 == "the" { print $(NF-2) }' "$tmp/strider.out"; }
ref_rate() { awk -v k="$1" '$1 == k { print $2 }' "$tmp/stream.out"; }

rewrite=$(pass_rate 2); verify=$(pass_rate 3)
fill=$(ref_rate fill); reduce=$(ref_rate reduce)
echo "threads $threads, $(( bytes / 1048576 )) MiB, CPUs $GOMP_CPU_AFFINITY"
printf '%-28s %8s MiB/s   reference %-10s %8s MiB/s   ratio %s\n' \
  "strider rewrite (pass 2)" "$rewrite" "fill" "$fill" "$(awk -v a="$rewrite" -v b="$fill" 'BEGIN { printf "%.2f", a / b }')" \
  "strider verify (pass 3)" "$verify" "read-reduce" "$reduce" "$(awk -v a="$verify" -v b="$reduce" 'BEGIN { printf "%.2f", a / b }')"
echo "permuted passes: rewrite (6) $(pass_rate 6) MiB/s, verify (7) $(pass_rate 7) MiB/s"
