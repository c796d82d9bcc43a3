# Sourced by the tests that need an X display of their own.

# start_virtual_display <folder>: starts a virtual X server and points DISPLAY at it; its pid is
# left in virtual_display_pid for the caller to stop. The server picks a free display number
# itself (-displayfd), so any number of tests can start one at once: "xvfb-run -a" searches for a
# free number and then starts the server, which races with another test doing the same.
start_virtual_display() {
  local ready="$1/virtual-display"
  command -v Xvfb >/dev/null || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  virtual_display_pid=$!
  for _ in $(seq 600); do
    [ -s "$ready" ] && break
    kill -0 "$virtual_display_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  [ -s "$ready" ] || return 1
  DISPLAY=":$(head -n 1 "$ready")"
  export DISPLAY
}
