#!/usr/bin/env bash
# Runs a test program on a session bus of its own with a throw-away Secret Service: a
# gnome-keyring daemon whose login keyring lives in a temporary directory and is unlocked by a
# throw-away password. The program learns the bus through QUILL_TEST_KEYRING_BUS, set only once
# the keyring answers unlocked. Without dbus-run-session or gnome-keyring-daemon, or when the
# keyring never answers, the program runs without it, and its keyring tests fail (unless
# QUILL_TEST_KEYRING_OPTIONAL=1 makes them skip, for a developer's machine).
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-test-keyring.sh: dbus-run-session or gnome-keyring-daemon is missing" >&2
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
# Where the keyring lives, for a test that starts it again after killing it.
export QUILL_TEST_KEYRING_HOME="$scratch"
eval "$(printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_PID
# The daemon sets its keyring up after it returns: ask the service until its default collection
# answers unlocked. Each question waits for the service's reply (a slow start is waited for, not
# raced); the deadline only ends a keyring that never comes up.
secrets() {
  dbus-send --session --print-reply --reply-timeout=10000 --dest=org.freedesktop.secrets "$@" \
    2>/dev/null
}
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  collection=$(secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
    string:default | sed -n 's/.*object path "\(\/org\/freedesktop\/secrets\/collection\/[^"]*\)".*/\1/p')
  if [ -n "$collection" ] && secrets "$collection" org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Locked | grep -q "boolean false"; then
    export QUILL_TEST_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
    break
  fi
  sleep 0.05
done
[ -n "${QUILL_TEST_KEYRING_BUS:-}" ] || echo "with-test-keyring.sh: the keyring never answered" >&2
"$@"
