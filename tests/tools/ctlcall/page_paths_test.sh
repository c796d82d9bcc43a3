#!/usr/bin/env bash
# The page cannot widen its own sandbox: folders it may set never reach "/", the home folder or a
# system folder, and paths it sends are refused outside the launcher's folders, whatever the
# settings file says. Runs the table as the current user and, when that is root, once more as an
# unprivileged one. Argument: quill-ctlcall's path.
set -euo pipefail
tool="$1"

run_table() {
  local home work probe status out row method parameters expected
  home=$(mktemp -d)
  chmod 755 "$home"
  work="$home/work"
  probe=/etc/quill-probe-$$
  mkdir -p "$home/outside" "$home/links"
  printf -- '--accessToken secret\n' >"$home/outside/crash.txt"
  ln -s / "$home/links/root"
  ln -s "$home" "$home/links/home"
  ln -s /etc "$home/links/etc"
  [ -z "${RUN_AS:-}" ] || chown -R "$RUN_AS" "$home"
  call() {
    env HOME="$home" XDG_CONFIG_HOME="$home" XDG_DATA_HOME="$home" XDG_CACHE_HOME="$home" \
      XDG_STATE_HOME="$home" XDG_RUNTIME_DIR="$home" ${RUN_AS:+setpriv --reuid="$RUN_AS" \
      --regid="$RUN_AS" --clear-groups} "$tool" --workDir "$work" call "$@"
  }
  fail() { echo "FAILED (${RUN_AS:-$(id -un)}): $*" >&2; rm -rf "$home"; exit 1; }
  expect() {
    local method=$1 parameters=$2 expected=$3
    status=0
    out=$(call "$method" "$parameters") || status=$?
    if [ "$expected" = ok ]; then
      [ "$status" -eq 0 ] || fail "$method $parameters: $out"
    else
      [ "$status" -eq 1 ] || fail "$method $parameters exited $status: $out"
      case "$out" in *"\"errorCode\":\"$expected\""*) ;; *) fail "$method $parameters: $out" ;; esac
    fi
  }
  library() {
    sed -n 's/.*"productLibraryDir" : "\(.*\)",*$/\1/p' "$work/launcher_settings.json"
  }

  # The folders the page may not choose, however they are spelled.
  while IFS='|' read -r row; do
    [ -n "$row" ] || continue
    expect setProductLibraryDir "{\"dir\":\"$row\"}" FORBIDDEN_PATH
    [ -z "$(library)" ] || fail "the library became $(library) after $row"
  done <<ROWS
/
/.
$home
$home/links/root
$home/links/home
$home/links/etc
$home/links/etc/games
/etc
/usr/local/games
/var/lib/games
/boot
/proc
/sys
/dev
/run
/tmp
ROWS
  expect setProductLibraryDir "{\"dir\":\"$home/games\"}" ok
  [ "$(library)" = "$home/games" ] || fail "a folder in the home was not taken: $(library)"

  # A library set by hand in the settings file widens nothing either.
  for folder in / "$home" "$home/links/root" /etc; do
    sed -i "s|\"productLibraryDir\" : \".*\"|\"productLibraryDir\" : \"$folder\"|" \
      "$work/launcher_settings.json"
    expect sanitizeCrashFile "{\"path\":\"$home/outside/crash.txt\"}" FORBIDDEN_PATH
    expect openDirectory "{\"path\":\"$probe\",\"createDirectoryIfNonExistent\":true}" \
      FORBIDDEN_PATH
    expect openFile "{\"path\":\"/var/log/dpkg.log\"}" FORBIDDEN_PATH
    expect extractFile "{\"path\":\"launcher/a.png\",\"destination\":\"$probe\"}" FORBIDDEN_PATH
  done
  [ ! -e "$probe" ] || { rm -rf "$probe"; fail "a folder was made under /etc"; }
  grep -qx -- '--accessToken secret' "$home/outside/crash.txt" || fail "a file outside was rewritten"

  # Inside the work directory the same calls do their work.
  printf -- '--accessToken secret\n' >"$work/crash.txt"
  [ -z "${RUN_AS:-}" ] || chown "$RUN_AS" "$work/crash.txt"
  expect sanitizeCrashFile "{\"path\":\"$work/crash.txt\"}" ok
  ! grep -q secret "$work/crash.txt" || fail "the crash file in the work directory kept its token"
  rm -rf "$home"
}

run_table
if [ "$(id -u)" -eq 0 ]; then
  RUN_AS=$(id -u nobody) run_table
fi
echo "ok"
