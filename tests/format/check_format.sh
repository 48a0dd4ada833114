#!/usr/bin/env bash
# Checks that every tracked C++ source and header of the checkout follows its .clang-format, and names the files
# that do not with the first place where each strays. A named file is fixed with `clang-format -i FILE`, the lines
# of a change with `git clang-format`.
# Usage: check_format.sh CLANG_FORMAT SOURCE_DIR
set -uo pipefail
clang_format=$1
src=$2
# The tracked C++ files: the set the style covers.
patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc')

if ! command -v "$clang_format" >/dev/null; then
  echo "clang-format not found ('$clang_format'): install the Debian package clang-format"
  exit 1
fi
if ! why=$(git -C "$src" rev-parse --is-inside-work-tree 2>&1 >/dev/null); then
  echo "$src: no git checkout to list the tracked files of: $why"
  exit 1
fi
mapfile -d '' files < <(git -C "$src" ls-files -z -- "${patterns[@]}")
if [ "${#files[@]}" -eq 0 ]; then
  echo "git ls-files found no C++ files under $src"
  exit 1
fi

report=$(cd "$src" && "$clang_format" --dry-run --Werror "${files[@]}" 2>&1)
if [ $? -ne 0 ]; then
  # One line per straying file: where it first strays.
  strays=$(grep -E ':[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$report" |
    awk -F: '!seen[$1]++ { print "  " $1 ":" $2 ":" $3 }')
  if [ -z "$strays" ]; then
    echo "clang-format failed:"
    head -n 20 <<<"$report"
    exit 1
  fi
  echo "C++ files that stray from .clang-format ($("$clang_format" --version)):"
  echo "$strays"
  echo "Fix with: clang-format -i FILE..., or git clang-format for the lines of a change."
  exit 1
fi
echo "${#files[@]} C++ files follow .clang-format"
