#!/usr/bin/env bash
# Builds primary and secondary images from a 40 MiB source with bootsmith and, in the same hyperfine run,
# with a cp chain that writes the same bytes (32 MiB cut, work copies, final copies); prints the ratio.
# Usage: perf/bootsmith.sh [build dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bs=$build/bin/bootsmith
[ -x "$bs" ] || { echo "no $bs: build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (Debian package hyperfine)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bootsmith-perf.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tmp
head -c $((40 << 20)) /dev/urandom > src.img
# No configuration section in the source: the build takes it without -f.
dd if=/dev/zero of=src.img bs=4096 seek=$((0x580000 / 4096)) count=$((0x40000 / 4096)) conv=notrunc status=none

hyperfine --style basic --warmup 2 --runs 15 --export-json result.json \
  -n bootsmith "TMPDIR=$work/tmp $bs src.img -p bs.p -s bs.s" \
  -n cp-chain "dd if=src.img of=w.p bs=1M count=32 status=none && cp w.p w.s && cp w.p cp.p && cp w.s cp.s && rm w.p w.s"

python3 - result.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
b, c = r["bootsmith"]["mean"], r["cp-chain"]["mean"]
print(f"bootsmith {b*1000:.1f} ms, cp chain {c*1000:.1f} ms, ratio {b/c:.2f} (target <= 1.10)")
PY
