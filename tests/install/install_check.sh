#!/usr/bin/env bash
# Installs the build tree with cmake --install into a temporary prefix and checks what lands there: the ten
# programs in bin/ and nothing else, each an executable file that runs and gives its answer to -h (or, for those
# without one, to a refused argument) with its status. The hwi tools answer on a machine without the hwi device.
# Usage: install_check.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/marrow-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
status=0
fail() {
  echo "FAIL: $1"
  status=1
}

if ! env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install $build --prefix $prefix"
  exit 1
fi

programs=(romgate romgate-read boardtune markprobe bootsmith livery flashprep strider ringlat tilegemm)
want=$( (echo bin; printf 'bin/%s\n' "${programs[@]}") | LC_ALL=C sort)
have=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
if [ "$have" != "$want" ]; then
  fail "the prefix holds other than bin/ and the ten programs:"
  diff <(echo "$want") <(echo "$have") | grep '^[<>]' | sed 's/^</  missing:/; s/^>/  extra:  /'
fi

# expect PROGRAM STATUS STDOUT STDERR [ARGUMENT...]: the installed program's answer, exactly; @BIN@ in the
# expected texts stands for the path it was run by.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 4
  local bin=$prefix/bin/$name
  if [ ! -f "$bin" ] || [ -L "$bin" ] || [ ! -x "$bin" ]; then
    fail "$name: no executable file in bin/"
    return
  fi
  # A clean environment (the sanitizers' options kept), no input, and a time limit.
  env -i PATH=/usr/bin:/bin ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"} \
    ${UBSAN_OPTIONS+"UBSAN_OPTIONS=$UBSAN_OPTIONS"} timeout 60 "$bin" "$@" </dev/null >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" = "$want_status" ] || fail "$name $*: status $got, expected $want_status"
  printf '%s' "${want_out//@BIN@/$bin}" | cmp -s - "$work/out" || fail "$name $*: standard output: $(head -c 300 "$work/out")"
  printf '%s' "${want_err//@BIN@/$bin}" | cmp -s - "$work/err" || fail "$name $*: standard error: $(head -c 300 "$work/err")"
}

# The programs run in the temporary directory, so that nothing they might write stays behind. romgate,
# romgate-read and boardtune look for the hwi device before they read their arguments; without it they answer so.
cd "$work" || exit 1
not_running=$'This system is not running Tulm Marrowvale.\n'
IFS= read -r -d '' bootsmith_usage <<'USAGE'

Tulm Marrowvale bootsmith - Create and modify Tulm Marrowvale boot images

Usage:
  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] [-b theme file] [-c <config file> [-k key=value] [-k key=value] ...]
    Embed welcome screen, config file and theme file in the image, and optionally add/override some keys.

  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] [-b theme file] [-k key=value [-k key=value] ... [-c <config file>]]
    Embed welcome screen, theme file and some keys in the config, and optionally add/override more values from a config file.

  bootsmith <image> -d
    Dumps image's config section to screen.

  bootsmith <image> -S
    Dumps image's sections to local directory.

  bootsmith <image_file> -l
    Create log device image for network deployment.

  bootsmith <image> --help | -h
    Display this help and exit.

  bootsmith <image> --version | -v
    Display version information and exit.

USAGE

expect romgate 47 "$not_running" "" -h
expect romgate-read 47 "$not_running" "" -h
expect boardtune 0 "" "$not_running" -h
expect markprobe 2 "" $'usage: @BIN@ <path to device>\n\n'
expect bootsmith 10 "$bootsmith_usage" "" -h
expect livery 1 "" $'@BIN@: invalid option -- \'h\'\n' -h
expect flashprep 1 "" $'@BIN@: invalid option -- \'h\'\n' -h
# strider has no usage: a run whose size divisor is 0 is refused before any memory is touched.
expect strider 1 $'Error: the divisor must not be 0\n' "" "" 50 0 0 1
expect ringlat 1 $'Usage: ringlat [-c 1st_cpu] [-o output_file] [-s #streams] [-l load] [-b #boards] [-t]\n' "" -h
expect tilegemm 1 $'Error: Target segmented row count (0) not a divisor of target row count (0)\n' "" -h
exit $status
