#!/usr/bin/env bash
# Installs the Debian packages the project needs, then builds the plain and the sanitizer trees.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  grep -v '^\s*#' deps/debian-packages.txt | xargs apt-get install -y -qq --no-install-recommends >/dev/null
fi
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROW_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DMARROW_SANITIZE=ON -DMARROW_WERROR=ON >/dev/null
cmake --build build-san -j"$jobs"
