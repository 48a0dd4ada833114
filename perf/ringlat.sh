#!/usr/bin/env bash
# ringlat against its references, in one run and on the same two CPUs: per-thread copy bandwidth
# against memcpy of equally placed 10 MiB buffers (target: ratio >= 0.9), and the page access time
# against a fenced cache-line ping-pong. ringlat runs in the testbed over a two-board node tree (needs root).
# usage: perf/ringlat.sh [BUILD_DIR] [CPU_A CPU_B]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$(cd "${1:-$src/build}" && pwd)
cpus=($(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r lo hi; do seq "$lo" "${hi:-$lo}"; done))
a=${2:-${cpus[0]}} b=${3:-${cpus[1]:-}}
[ -n "$b" ] || { echo "perf/ringlat.sh: needs two CPUs" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "perf/ringlat.sh: needs root for the testbed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++20 -pthread "$here/ringlat-ref.cpp" -o "$work/ringlat-ref"

# Two boards of one CPU each.
mkdir -p "$work/node/node0" "$work/node/node1" "$work/pci/0000:00:05.0" "$work/run"
echo 0-1 > "$work/node/online"
echo "10 254" > "$work/node/node0/distance"
echo "254 10" > "$work/node/node1/distance"
echo "$a" > "$work/node/node0/cpulist"
echo "$b" > "$work/node/node1/cpulist"
printf '0x4e2c\n' > "$work/pci/0000:00:05.0/vendor"
# Both sides alternate, several times; each figure is the median of its runs.
runs=${RUNS:-7}
: > "$work/figures"
for i in $(seq "$runs"); do
  "$build/bin/testbed" --bind "$work/node:/sys/devices/system/node" --bind "$work/pci:/sys/bus/pci/devices" \
    --hostname perf --path "$src/tests/ringlat/stubs" --cwd "$work/run" -- "$build/bin/ringlat" -o "$work/report.txt"
  "$work/ringlat-ref" "$a" "$b" > "$work/ref.txt"
  # With one stream on two boards one copy (one page write) runs at a time, so the phase bandwidth
  # is the rate of a single thread; sls field 7 is the mean timed page write in microseconds.
  {
    awk -F'\t' '/^CPT\t/ {print "copy", $5+0} /^DSRAM\t/ {print "dsram_bw", $5+0}
                /^sls:/ && $2 != "Host" {print "page", $7}' "$work/report.txt"
    awk '/^memcpy_mib_s/ {print "ref_copy", $2} /^pingpong_us/ {print "ref_ping", $2}' "$work/ref.txt"
  } > "$work/run.txt"
  cat "$work/run.txt" >> "$work/figures"
  # Runs next to each other share the machine's load: compare them pairwise.
  awk '{v[$1] = $2} END {print "copy_ratio", v["copy"] / v["ref_copy"]}' "$work/run.txt" >> "$work/figures"
done
median() {
  awk -v k="$1" '$1 == k {print $2}' "$work/figures" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
copy=$(median copy) ref_copy=$(median ref_copy) page=$(median page) ref_ping=$(median ref_ping)
copy_ratio=$(median copy_ratio)
dsram_bw=$(median dsram_bw)
# ringlat's MB/s are MiB/s (256 pages each); the DSRAM phase writes 102400 pages, one at a time.
awk -v a="$a" -v b="$b" -v runs="$runs" -v copy="$copy" -v rcopy="$ref_copy" -v ratio="$copy_ratio" -v page="$page" \
    -v rping="$ref_ping" -v dbw="$dsram_bw" 'BEGIN {
  wall = 400 / dbw / 102400 * 1e6
  printf "CPUs %s and %s, median of %d runs\n", a, b, runs
  printf "copy per thread: ringlat %.1f MiB/s, memcpy %.1f MiB/s, ratio %.3f (median of run-by-run ratios; target >= 0.9)\n", copy, rcopy, ratio
  # The timed region is the bare store between two counter reads, so its mean can be below the report'"'"'s
  # 0.1 us resolution; the phase time per write stays comparable then.
  if (page > 0)
    printf "page access: ringlat %.1f us timed (%.4f us per write in the phase), ping-pong %.4f us, ratios %.2f and %.2f\n",
           page, wall, rping, page / rping, wall / rping
  else
    printf "page access: ringlat below 0.05 us timed (%.4f us per write in the phase), ping-pong %.4f us, ratio %.2f\n",
           wall, rping, wall / rping
}'
