#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 60), starting from its checked-in corpus in fuzz/<target>/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build/fuzz"
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILL_BUILD_FUZZ=ON -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF \
  -DQUILL_SANITIZE=address,undefined >/dev/null
cmake --build "$build"
shopt -s nullglob
for target in "$build"/fuzz/*/fuzz_*; do
  name=$(basename "$target")
  corpus_src="$root/fuzz/${name#fuzz_}/corpus"
  work=$(mktemp -d)
  [ -d "$corpus_src" ] && cp -r "$corpus_src"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
  rm -rf "$work"
done
