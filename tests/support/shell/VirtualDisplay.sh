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
  # A virtual display has no GPU: the engine's web processes would composite and paint through
  # the software GL driver, whose threads crash now and then on a loaded machine (the page's web
  # process dies and the page loads again mid-test). The engine draws on the CPU instead.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
}
