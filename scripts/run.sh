#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher and runs it against its local default services
# (tools/devservices), in a work directory of its own: build/default/run/work; the services keep
# their state beside it (build/default/run/services), so a restart finds the user signed in.
# Arguments go to the launcher. Ctrl-C (or closing the launcher) stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
# Only what runs: the launcher, its core library, the web-process extension and the local
# services (scripts/test.sh builds everything).
cmake --build "$build" --target quillmere-launcher quillmere_core quillmere-web-extension \
  quill_devservices

run="$build/run"
mkdir -p "$run/work" "$run/content" "$run/services"
chmod 700 "$run/work" "$run/services"

services_log="$run/devservices.txt"
"$build/tools/devservices/quill-devservices" --content-dir "$run/content" \
  --state-dir "$run/services" >"$services_log" 2>&1 &
services=$!
launcher=""
stop() {
  [ -z "$launcher" ] || kill -TERM "$launcher" 2>/dev/null || true
  kill -TERM "$services" 2>/dev/null || true
}
trap stop INT TERM
trap 'stop; wait 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  grep -q '^ready$' "$services_log" 2>/dev/null && break
  kill -0 "$services" 2>/dev/null || { cat "$services_log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready$' "$services_log" || { echo "The local services did not start:" >&2; cat "$services_log" >&2; exit 1; }

echo "Local services are up (addresses in $services_log); work directory: $run/work"
echo "The launcher opens its window on this display (without one it runs without windows)."
echo "Its log is $run/work/launcher_log.txt. Press Ctrl-C to stop."
"$build/bin/quillmere-launcher" --workDir "$run/work" "$@" &
launcher=$!
status=0
wait "$launcher" || status=$?
# A Ctrl-C interrupts the first wait; wait again for the launcher's own orderly end.
if kill -0 "$launcher" 2>/dev/null; then
  wait "$launcher" || status=$?
fi
launcher=""
exit "$status"
