#!/usr/bin/env bash
# Compares tilegemm's GFlop/s with one direct cblas_sgemm of the same whole problem, in the same run and with
# the same BLAS threads, and prints the ratios for tilegemm's iterations from the second on. Each case also
# shows the ratio to one direct call of a single block of the case's shape: the library's own rate for that
# shape bounds what any segmentation can reach, so this ratio is what tilegemm's bookkeeping costs.
# Usage: perf/tilegemm.sh [BUILD_DIR]   (default build/)
# Environment: SIZE (M = N = K, default 4096), THREADS (BLAS and OpenMP threads, default 4),
#              ITERATIONS (tilegemm iterations, the first being the warm-up, default 4),
#              ROUNDS (times each case alternates the direct calls and tilegemm, default 3; best rates kept).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-4096}
threads=${THREADS:-4}
iterations=${ITERATIONS:-4}
rounds=${ROUNDS:-3}
tilegemm=$build/bin/tilegemm
direct=$build/bin/sgemm_direct
for p in "$tilegemm" "$direct"; do
  [ -x "$p" ] || { echo "missing $p: build the tree first (./build.sh)" >&2; exit 2; }
done
if [ "$iterations" -lt 2 ]; then
  echo "ITERATIONS must be at least 2" >&2
  exit 2
fi
export OPENBLAS_NUM_THREADS=$threads OMP_NUM_THREADS=$threads
quarter=$((size / 4))

# name, R, S, T, lowest acceptable ratio to the whole problem ("-": shown only; the block shape's own
# rate in the library is below that target)
cases=(
  "unsegmented|$size|$size|$size|0.95"
  "16 sub-calculations, 4 row x 4 hidden|$quarter|$size|$quarter|0.90"
  "16 sub-calculations, 4 row x 4 column|$quarter|$quarter|$size|-"
)

# Best of three timed calls after a warm-up, in GFlop/s.
direct_rate() { "$direct" "$1" "$2" "$3" 3 | awk '/^best GFlop\/s:/ {print $3}'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN {print (b + 0 > a + 0) ? b : a}'; }

echo "tilegemm against a direct cblas_sgemm: M = N = K = $size, $threads threads, iterations 2..$iterations, $rounds rounds"
status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name r s t target <<<"$c"
  ref=0 block=0 rates=""
  for ((round = 0; round < rounds; round++)); do
    ref=$(max "$ref" "$(direct_rate "$size" "$size" "$size")")
    if [ "$r$s$t" != "$size$size$size" ]; then
      block=$(max "$block" "$(direct_rate "$r" "$s" "$t")")
    fi
    rates+=$("$tilegemm" "$size" "$size" "$size" "$r" "$s" "$t" "$iterations" |
      awk '/^SGEMM :   Init time:/ {n++; if (n > 1) print $NF}')$'\n'
  done
  [ "$block" = 0 ] && block=$ref
  rates=${rates%$'\n'}
  verdict=$(awk -v ref="$ref" -v block="$block" -v target="$target" -v rates="$rates" 'BEGIN {
      n = split(rates, v, "\n"); best = 0; sum = 0; list = ""
      for (i = 1; i <= n; i++) {
        if (v[i] + 0 > best) best = v[i] + 0
        sum += v[i]; list = list sprintf(" %.3f", v[i] / ref)
      }
      printf "  direct whole %.2f GFlop/s, direct one block %.2f, tilegemm best %.2f, mean %.2f GFlop/s\n",
             ref, block, best, sum / n
      printf "  ratio to whole per iteration (all rounds):%s\n", list
      if (target == "-") verdict = "(no target)"
      else verdict = sprintf("(target %.2f): %s", target, best / ref >= target ? "ok" : "BELOW TARGET")
      printf "  ratio to whole best %.3f, mean %.3f %s\n", best / ref, sum / n / ref, verdict
      printf "  ratio to one block best %.3f\n", best / block
    }')
  echo "$name (R=$r S=$s T=$t):"
  echo "$verdict"
  case $verdict in *"BELOW TARGET"*) status=1 ;; esac
done
exit $status
