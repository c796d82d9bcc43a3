#!/usr/bin/env bash
# Runs a test program on a session bus of its own with a throw-away Secret Service: a
# gnome-keyring daemon whose login keyring lives in a temporary directory and is unlocked by a
# throw-away password. The program learns the bus through QUILL_TEST_KEYRING_BUS, set only once
# the keyring is unlocked and ready. Without dbus-run-session or gnome-keyring-daemon the program
# runs as it is (its keyring tests skip).
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  exec "$@"
fi
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- "$0" --inside "$@"
fi
shift
scratch=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
eval "$(printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_PID
# The daemon sets its keyring up after it returns: wait until the default collection exists
# and is unlocked.
secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets "$@" 2>/dev/null
}
for _ in $(seq 200); do
  collection=$(secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
    string:default | sed -n 's/.*object path "\(\/org\/freedesktop\/secrets\/collection\/[^"]*\)".*/\1/p')
  if [ -n "$collection" ] && secrets "$collection" org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Locked | grep -q "boolean false"; then
    # Only a keyring that came up is offered to the tests; otherwise they skip.
    export QUILL_TEST_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
    break
  fi
  sleep 0.05
done
"$@"
