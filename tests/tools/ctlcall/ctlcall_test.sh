#!/usr/bin/env bash
# Drives quill-ctlcall as a new user would: list the methods, change the channel, misspell a
# method, pass bad parameters. Argument: the tool's path.
set -euo pipefail
tool="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home" XDG_DATA_HOME="$home" XDG_CACHE_HOME="$home" \
  XDG_STATE_HOME="$home" XDG_RUNTIME_DIR="$home"
work="$home/work"
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$("$tool" --workDir "$work" --list | wc -l)" -eq 57 ] || fail "57 methods listed"
[ "$("$tool" --workDir "$work" --list --worker | wc -l)" -eq 26 ] || fail "26 worker methods"

out=$("$tool" --workDir "$work" call setChannel '{"value":"beta"}')
[ "$out" = '{"error":{},"result":"","success":true}' ] || fail "setChannel answered $out"
grep -q '"channel" : "beta"' "$work/launcher_settings.json" || fail "channel not saved"

status=0
out=$("$tool" --workDir "$work" call SetChannel '{"value":"x"}') || status=$?
[ "$status" -eq 1 ] || fail "a misspelled method exits 1, not $status"
case "$out" in *'"errorCode":"MISSING_CONTROLLER_METHOD"'*) ;; *) fail "misspelled: $out" ;; esac

status=0
out=$("$tool" --workDir "$work" call setChannel '{"value":"x","extra":1}') || status=$?
[ "$status" -eq 1 ] || fail "bad parameters exit 1, not $status"
case "$out" in *'"errorCode":"FAILED_TO_PARSE_PARAMS"'*) ;; *) fail "bad parameters: $out" ;; esac
grep -q '"channel" : "beta"' "$work/launcher_settings.json" || fail "a failed call changed a file"

# Launch profiles: a new one is saved, an unknown id is refused and the file written all the same.
out=$("$tool" --workDir "$work" call createConfiguration '{"configuration":{"name":"Mine","type":"custom"}}')
case "$out" in *'"success":true'*) ;; *) fail "createConfiguration answered $out" ;; esac
grep -q '"name" : "Mine"' "$work/launcher_profiles.json" || fail "the new profile is not saved"
rm "$work/launcher_profiles.json"
status=0
out=$("$tool" --workDir "$work" call deleteConfiguration '{"id":"ghost"}') || status=$?
[ "$status" -eq 1 ] || fail "an unknown profile exits 1, not $status"
case "$out" in *'"errorCode":"NO_SUCH_CONFIGURATION"'*'No such configuration: ghost'*) ;;
  *) fail "unknown profile: $out" ;; esac
[ -f "$work/launcher_profiles.json" ] || fail "a failed profile operation does not save"

status=0
"$tool" --workDir "$work" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no command exits 2, not $status"
echo "ok"
