#!/usr/bin/env bash
# The run command configures at every start: configuring again with nothing changed must leave
# the build nothing to do, or every start would recompile and relink what reports the build
# time. In a build tree of its own: configure, build the build information, configure again,
# then building it again must report no work. (A dry build cannot tell: it always lists the
# check of the folders the build globs, and the configure that check may ask for.)
#   configure_again_test.sh <source folder>
set -euo pipefail
source=$1
tree=$(mktemp -d /tmp/quill-configure-again.XXXXXX)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

configure() {
  cmake -S "$source" -B "$tree" -G Ninja -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF >/dev/null ||
    fail "configuring failed"
}
configure
cmake --build "$tree" --target quill_build >/dev/null || fail "building the build information failed"
configure
again=$(cmake --build "$tree" --target quill_build) || fail "building again failed: $again"
grep -qx "ninja: no work to do." <<<"$again" || fail "a second configure left work to do: $again"
echo "passed"
