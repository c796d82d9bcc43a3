#!/usr/bin/env bash
# Drives the real quillmere-launcher with its windows on a virtual display, as a user would.
#   window_startup_test.sh <quillmere-launcher> <x-close-window> <case>
# Runs itself on a virtual display of its own when there is none. Exit 0: passed; 77: skipped (the
# reason on stdout); anything else: failed.
set -euo pipefail
launcher=$1
close_window=$2
case_name=$3
title="Quillmere Launcher"
# shellcheck source=../../../support/shell/ProcessTree.sh
source "$(dirname "$0")/../../../support/shell/ProcessTree.sh"

if [ -z "${DISPLAY:-}" ]; then
  if ! command -v Xvfb >/dev/null; then
    echo "skipped: no display, and no X server to start (Xvfb)"
    exit 77
  fi
  exec "$(dirname "$0")/../../../support/shell/with-virtual-display.sh" bash "$0" "$@"
fi
export NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true

# Short, so that the reopen socket's path fits a socket address.
tmp=$(mktemp -d /tmp/qwt.XXXXXX)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/bin"
chmod 700 "$XDG_RUNTIME_DIR"
registry=$XDG_CONFIG_HOME/quillmere-launcher/registry.json
log=$tmp/w/launcher_log.txt
# The desktop's opener, as the launcher finds it: records what it is asked to open.
cat >"$tmp/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$1" >> "$tmp/opened"
OPENER
chmod +x "$tmp/bin/xdg-open"
export PATH=$tmp/bin:$PATH
started=()

cleanup() {
  local p
  for p in "${started[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  [ -f "$tmp/stderr" ] && { echo "--- stderr" >&2; tail -n 40 "$tmp/stderr" >&2; }
  exit 1
}

wait_for() {  # waits (at most 60 s) until the command succeeds
  for _ in $(seq 1200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

count() { grep -cF -- "$1" "$log" 2>/dev/null || true; }

start() {
  mkdir -p "$tmp/w"
  rm -f "$log"
  "$launcher" --workDir "$tmp/w" >"$tmp/stdout" 2>"$tmp/stderr" &
  pid=$!
  started+=("$pid")
  wait_for grep -qsF "Launcher page is ready: varnok://launcher/index.html" "$log" ||
    fail "the launcher page never became ready"
}

close_and_expect_exit() {
  "$close_window" "$title" || fail "no window to close"
  local code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after closing the window"
  grep -qF "Main window has been closed: " "$log" || fail "no close record"
  grep -qF "Will shutdown!" "$log" || fail "no shutdown record"
}

# The window's frame position "x y", from the X server.
window_position() {
  local id
  id=$(xdotool search --name "^$title\$" | head -n 1)
  xdotool getwindowgeometry "$id" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'
}

at_position() {
  [ "$(window_position 2>/dev/null)" = "$1 $2" ]
}

# The stored main-window record as "kind x y width height maximized".
stored_placement() {
  local hex
  hex=$(grep -o '"launcher_pos" *: *"[0-9a-f]*' "$registry" | sed 's/.*"//')
  [ ${#hex} -eq 48 ] || return 1
  local out=() i
  for i in 0 8 16 24 32; do
    local b=${hex:$i:8}
    local v=$((16#${b:6:2}${b:4:2}${b:2:2}${b:0:2}))
    [ $v -ge 2147483648 ] && v=$((v - 4294967296))
    out+=("$v")
  done
  out+=("$((16#${hex:40:2}))")
  echo "${out[*]}"
}

case "$case_name" in
  page_and_close)
    mkdir -p "$tmp/w"
    echo "old run" >"$tmp/w/launcher_cef_log.txt"
    start
    [ -f "$tmp/w/launcher_cef_log.txt" ] && ! grep -q "old run" "$tmp/w/launcher_cef_log.txt" ||
      fail "the engine log was not started afresh"
    [ "$(stat -c %a "$tmp/w/launcher_cef_log.txt")" = 600 ] || fail "engine log not private"
    grep -qF "CEF initialized successfully." "$log" || fail "no engine start record"
    grep -qF "Web cache path: " "$log" || fail "no web cache record"
    grep -qF "Main window has been opened: " "$log" || fail "no main window record"
    # The page rendered: its banner colour fills part of the screen.
    wait_for sh -c "import -window root '$tmp/shot.png' 2>/dev/null &&
      convert '$tmp/shot.png' -format %c histogram:info:- | grep -qi '#2E7D32'" ||
      fail "the page's banner is not on the screen"
    # The page and its bridge came up without a complaint on the page's console.
    ! grep -E '^\[(Error|Warning|Fatal).*OnConsoleMessage' "$log" || fail "the page reported problems"
    close_and_expect_exit
    ;;

  placement)
    start
    id=$(xdotool search --name "^$title\$" | head -n 1)
    xdotool windowmove "$id" 40 50
    wait_for sh -c "[ \"\$(xdotool getwindowgeometry $id | grep -o 'Position: 40,50')\" ]" ||
      fail "the window did not move"
    close_and_expect_exit
    read -r kind x y width height maximized <<<"$(stored_placement)" || fail "no stored placement"
    [ "$kind $x $y $maximized" = "0 40 50 0" ] || fail "stored $(stored_placement)"
    [ "$width" -ge 1000 ] && [ "$height" -ge 600 ] || fail "stored size $width x $height"
    # Restored at the next start.
    start
    # The page can be ready a moment before the window is mapped at its place.
    wait_for at_position 40 50 || fail "restored at $(window_position), not 40 50"
    close_and_expect_exit
    # A placement off the screen is pulled back onto it.
    # kind 0, x 5000, y 100, 1000 x 600, not maximized
    off_screen=000000008813000064000000e80300005802000000000000
    sed -i "s/\"launcher_pos\" *: *\"[0-9a-f]*/\"launcher_pos\": \"$off_screen/" "$registry"
    start
    read -r px py <<<"$(window_position)"
    [ "$px" -ge 0 ] && [ $((px + 1000)) -le 1280 ] && [ "$py" -eq 100 ] ||
      fail "off-screen placement restored at $px $py"
    close_and_expect_exit
    ;;

  reopen)
    start
    "$launcher" --workDir "$tmp/w" >"$tmp/second" 2>&1 || fail "the second start failed: $(cat "$tmp/second")"
    wait_for grep -qsF "Reopen event triggered!" "$log" || fail "no reopen record"
    [ "$(count "Main window has been opened: ")" -eq 1 ] || fail "a second main window"
    [ "$(xdotool search --name "^$title\$" | wc -l)" -eq 1 ] || fail "not exactly one window"
    close_and_expect_exit
    ;;

  external_link)
    start
    id=$(xdotool search --name "^$title\$" | head -n 1)
    # The page's only link, Help in the top bar, comes after the side bar's entries (three
    # games, three views); it gets the focus and is followed, as from the keyboard.
    xdotool windowfocus --sync "$id" key --window "$id" Tab Tab Tab Tab Tab Tab Tab Return
    wait_for test -s "$tmp/opened" || fail "nothing was handed to the desktop"
    [ "$(cat "$tmp/opened")" = "https://help.quillmere.example/launcher" ] ||
      fail "opened $(cat "$tmp/opened")"
    [ "$(count "Launcher page is ready: ")" -eq 1 ] || fail "the window left its page"
    close_and_expect_exit
    ;;

  renderer_crash)
    start
    # The page's web process among the launcher's descendants (the engine may start it through
    # its sandbox helper).
    web=$(descendant_named "$pid" WebKitWebProces)
    [ -n "$web" ] || fail "no web process found"
    kill -KILL "$web"
    wait_for sh -c "[ \$(grep -cF 'Launcher page is ready: ' '$log') -ge 2 ]" ||
      fail "the page did not come back after the web process died"
    close_and_expect_exit
    ;;

  sigterm)
    start
    kill -TERM "$pid"
    code=0
    wait "$pid" || code=$?
    [ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
    grep -qF "Will shutdown!" "$log" || fail "no shutdown record"
    stored_placement >/dev/null || fail "the placement was not saved"
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "passed: $case_name"
