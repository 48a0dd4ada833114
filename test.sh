#!/usr/bin/env bash
# Runs the whole test suite: the sanitizer tree (benchmarks excluded), then the plain tree.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir build-san --output-on-failure -j"$jobs" -LE bench
san=$?
ctest --test-dir build --output-on-failure -j"$jobs"
plain=$?
[ "$san" = 0 ] && [ "$plain" = 0 ]
