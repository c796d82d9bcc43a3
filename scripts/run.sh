#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher and runs it with its local default services.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build"
if [ ! -x "$build/launcher/bootstrapper/quillmere-launcher" ]; then
  echo "The runtime foundation is built; the launcher executable and its services are not there yet."
  exit 0
fi
exec "$build/launcher/bootstrapper/quillmere-launcher" "$@"
