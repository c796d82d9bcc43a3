#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the code under test instrumented for coverage too)
# and runs each for the given number of seconds (default 60), starting from its checked-in
# corpus in fuzz/<target>/corpus. Prints each target's coverage (edges) at the start and at the
# end of its run, so that a target that sees nothing of the code it tests shows.
# With --build-only it builds the targets and runs none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build_only=false
[ "$seconds" != --build-only ] || build_only=true
build="$root/build/fuzz"
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILL_BUILD_FUZZ=ON -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF \
  -DQUILL_SANITIZE=address,undefined >/dev/null
targets=()
for folder in "$root"/fuzz/*/; do
  [ -f "$folder/CMakeLists.txt" ] && targets+=("fuzz_$(basename "$folder")")
done
cmake --build "$build" -j 6 --target "${targets[@]}"
if $build_only; then exit 0; fi
for name in "${targets[@]}"; do
  target=$(find "$build/fuzz" -name "$name" -type f -perm -u+x | head -n 1)
  corpus_src="$root/fuzz/${name#fuzz_}/corpus"
  work=$(mktemp -d)
  log=$(mktemp)
  [ -d "$corpus_src" ] && cp -r "$corpus_src"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" >"$log" 2>&1 || status=$?
  grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)' "$log" || true
  # libFuzzer's status lines carry "cov: <edges>": the first after loading the corpus, the last
  # at the end.
  start=$(grep -m 1 -E '^#[0-9]+\s+INITED' "$log" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  end=$(grep -E '^#[0-9]+\s.* cov: [0-9]+' "$log" | tail -n 1 | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  echo "coverage of $name: ${start:-?} edges at the start, ${end:-?} at the end"
  rm -rf "$work" "$log"
  [ "$status" -eq 0 ] || exit "$status"
done
