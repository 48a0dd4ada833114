#!/usr/bin/env bash
# ringlat against a bare reference of the same work (ringlat_ref, tests/ringlat), on the same two CPUs: ringlat runs
# in the testbed over a two-board node tree of one CPU each, with one stream, so that one board works at a time
# in both phases. The reference does each phase's work as bare loops: the same timed first stores in the same
# page order, the same REP MOVSB copies of 10 MiB, and the same hand-off, without ringlat's barrier, stall
# watch, status words and result records. Both sides count rates as ringlat's phase lines do (wall clock from
# the opened start gate to all threads joined), and both keep allocation, release and first touches out of that
# window: the main thread maps every thread's stack and records before the threads start and unmaps them after
# the joins, each thread writes its records over before the gate, and the reference reads its clock once before
# its gate, so that its start read takes no fault. A ratio far above 1 means that the reference does work
# inside its window that ringlat does not. Each run pairs one ringlat run with one reference run, in swapped
# order every run; the ratios printed are the medians of the run-by-run ratios. Needs root.
# usage: perf/ringlat.sh [BUILD_DIR] [CPU_A CPU_B]
# Environment: RUNS (runs, default 7).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$(cd "${1:-$src/build}" && pwd)
cpus=($(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r lo hi; do seq "$lo" "${hi:-$lo}"; done))
a=${2:-${cpus[0]}} b=${3:-${cpus[1]:-}}
[ -n "$b" ] || { echo "perf/ringlat.sh: needs two CPUs" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "perf/ringlat.sh: needs root for the testbed" >&2; exit 1; }
runs=${RUNS:-7}
for p in "$build/bin/ringlat" "$build/bin/ringlat_ref" "$build/bin/testbed"; do
  [ -x "$p" ] || { echo "missing $p: build the tree first (./build.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two boards of one CPU each.
mkdir -p "$work/node/node0" "$work/node/node1" "$work/pci/0000:00:05.0" "$work/run"
echo 0-1 > "$work/node/online"
echo "10 254" > "$work/node/node0/distance"
echo "254 10" > "$work/node/node1/distance"
echo "$a" > "$work/node/node0/cpulist"
echo "$b" > "$work/node/node1/cpulist"
printf '0x4e2c\n' > "$work/pci/0000:00:05.0/vendor"

run_ringlat() {
  "$build/bin/testbed" --bind "$work/node:/sys/devices/system/node" --bind "$work/pci:/sys/bus/pci/devices" \
    --hostname perf --path "$src/tests/ringlat/stubs" --cwd "$work/run" -- "$build/bin/ringlat" -o "$work/report.txt"
}
run_reference() { "$build/bin/ringlat_ref" "$a" "$b" > "$work/ref.txt"; }

# One line per run: ringlat's first-write and copy phase rates, then the reference's (MiB/s).
: > "$work/rates"
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then run_ringlat; run_reference; else run_reference; run_ringlat; fi
  {
    awk -F'\t' '/^DSRAM\t/ {d = $5 + 0} /^CPT\t/ {c = $5 + 0} END {printf "%s %s ", d, c}' "$work/report.txt"
    awk '/^store_mib_s/ {s = $2} /^copy_mib_s/ {c = $2} END {print s, c}' "$work/ref.txt"
  } >> "$work/rates"
done

awk -v a="$a" -v b="$b" -v runs="$runs" '
  { n = NR; for (i = 1; i <= 4; i++) v[NR, i] = $i }
  function median(x, n,   i, j, t) {
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && x[j - 1] > x[j]; j--) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
    return n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
  }
  # Median rates of both sides and the median, lowest and highest run-by-run ratio of column k to column k + 2.
  function compare(name, k, meaning,   r, t, q, i, m) {
    for (i = 1; i <= n; i++) { r[i] = v[i, k]; t[i] = v[i, k + 2]; q[i] = t[i] > 0 ? r[i] / t[i] : 0 }
    m = median(q, n)
    printf "%s: ringlat %.1f MiB/s, reference %.1f MiB/s, ratio %.3f (runs %.3f to %.3f)\n",
           name, median(r, n), median(t, n), m, q[1], q[n]
    printf "  %s\n", meaning
  }
  END {
    printf "CPUs %s and %s, %d runs (order swapped every run; medians)\n", a, b, n
    compare("first-write phase", 1,
            "ratio: ringlat'"'"'s timed page stores and hand-offs over the same stores and hand-offs done bare; below 1 is the cost of its barrier, stall watch and bookkeeping")
    compare("copy phase", 2,
            "ratio: ringlat'"'"'s 10 MiB REP MOVSB copies and hand-offs over the same copies and hand-offs done bare; below 1 is the cost of its barrier, stall watch and bookkeeping (target >= 0.9)")
  }' "$work/rates"
