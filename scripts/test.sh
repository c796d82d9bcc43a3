#!/usr/bin/env bash
# Sets up a fresh machine (Debian packages), builds everything and runs the test suite.
#   scripts/test.sh                                   normal build in build/default
#   scripts/test.sh --sanitize address,undefined      sanitizer build in build/address-undefined
#   scripts/test.sh --sanitize thread --labels concurrency   (builds and runs only that label)
#   --phase build, --phase test                       only build, or only run what was built
#                                                     (.ci/run overlaps one tree's tests with
#                                                     the next tree's build)
#   --line-tables                                     line tables as the only debug information
#                                                     (a faster build; sanitizer builds always)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
labels=""
build=""
phase=all
line_tables=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --labels) labels="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --phase) phase="$2"; shift 2 ;;
    --line-tables) line_tables=ON; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$build" ] || build="$root/build/${sanitize:-default}"
build=${build//,/-}
case "$phase" in all|build|test) ;; *) echo "unknown phase: $phase" >&2; exit 2 ;; esac

build_tree() {
  "$root/scripts/install-deps.sh" --test-tools

  # ccache keys on paths relative to the clone, so a fresh clone elsewhere still hits the cache.
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1

  # A sanitizer build runs tests only: it builds no benchmarks, and with --labels only the
  # suites of that label (target quill_tests_<label>).
  local options=(-DQUILL_SANITIZE="$sanitize" -DQUILL_LINE_TABLES="$line_tables")
  [ -z "$sanitize" ] || options+=(-DQUILL_BUILD_BENCH=OFF)
  cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >/dev/null
  local targets=()
  [ -z "$labels" ] || targets=(--target "quill_tests_$labels")
  cmake --build "$build" "${targets[@]}"
}

run_tests() {
  # The keyring tests run on a throw-away keyring; here a missing one fails them, never skips.
  unset QUILL_TEST_KEYRING_OPTIONAL
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
  # The resource file says how many window suites run at once, each on a display of its own.
  local args=(--test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
              --timeout 300 --resource-spec-file "$root/tests/resources.json")
  [ -z "$labels" ] || args+=(-L "$labels")
  ctest "${args[@]}"
}

[ "$phase" = test ] || build_tree
[ "$phase" = build ] || run_tests
