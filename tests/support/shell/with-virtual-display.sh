#!/usr/bin/env bash
# with-virtual-display.sh <command> [<argument>...]: runs the command on a virtual X display of
# its own and stops the display afterwards; exits with the command's status.
set -uo pipefail
# shellcheck source=VirtualDisplay.sh
source "$(dirname "$0")/VirtualDisplay.sh"
folder=$(mktemp -d)
virtual_display_pid=""
trap '[ -z "$virtual_display_pid" ] || kill "$virtual_display_pid" 2>/dev/null; rm -rf "$folder"' EXIT
if ! start_virtual_display "$folder"; then
  echo "with-virtual-display: the virtual X server (Xvfb) did not start" >&2
  exit 1
fi
"$@"
