#!/usr/bin/env bash
# Drives the real quillmere-launcher through one start-up case, in a temporary HOME, runtime
# directory and work directory of its own.
#   startup_test.sh <path of quillmere-launcher> <case> [<path of the quit-at-load library>]
# Exit 0: passed; 77: skipped (with the reason on stdout); anything else: failed.
set -euo pipefail
launcher=$1
case_name=$2
raise_quit_at_load=${3:-}
# shellcheck source=../../support/shell/ProcessTree.sh
source "$(dirname "$0")/../../support/shell/ProcessTree.sh"
# shellcheck source=../../support/shell/VirtualDisplay.sh
source "$(dirname "$0")/../../support/shell/VirtualDisplay.sh"

# The windowless start is what these cases drive, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY

# Short, so that the reopen socket's path fits a socket address.
tmp=$(mktemp -d /tmp/qst.XXXXXX)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
# The engine's web process outlives its launcher by a moment; with no shader cache it writes
# nothing into the temporary folder while that is removed.
export MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
started=()

cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  local log
  for log in "$tmp"/*/launcher_log.txt "$tmp"/cwd/.quillmere/launcher_log.txt; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  for log in "$tmp"/stderr.*; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Waits until the file holds a line containing the text (at most 30 seconds).
wait_for_line() {
  local file=$1 text=$2
  for _ in $(seq 600); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no line \"$text\" in $file"
}

count_lines() {
  grep -cF -- "$2" "$1" 2>/dev/null || true
}

# Starts a launcher in the background; its pid is in $pid, its output in stdout.<argument count>.
start() {
  "$launcher" "$@" >"$tmp/stdout.$#" 2>"$tmp/stderr.$#" &
  pid=$!
  started+=("$pid")
}

# Starts a launcher on work directory $1 and waits until it shows its main window. An earlier
# start's log goes first: its lines would answer the wait before the new launcher truncates it.
start_main() {
  mkdir -p "$1"
  rm -f "$1/launcher_log.txt"
  start --workDir "$1"
  wait_for_line "$1/launcher_log.txt" "Headless UI: main window shown"
}

# Sends signal $1 to $pid and checks that it ends with exit code 0.
stop_with() {
  kill "-$1" "$pid"
  local code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after SIG$1"
}

# The reopen sockets in the runtime directory (one per running launcher's work directory).
sockets() {
  compgen -G "$XDG_RUNTIME_DIR/QuillmereLauncherReopen-*" || true
}
no_socket() {
  [ -z "$(sockets)" ] || fail "$1"
}

# Runs the launcher in the foreground; its exit code is in $code, its output in out and err.
run_once() {
  code=0
  "$launcher" "$@" >"$tmp/out" 2>"$tmp/err" || code=$?
}

# Starts a virtual display of this case's own and points DISPLAY at it.
use_virtual_display() {
  start_virtual_display "$tmp" || fail "Xvfb did not start (is it installed?)"
  started+=("$virtual_display_pid")
}

# Checks that the texts occur in the log in the order given, each on a later line.
expect_in_order() {
  local log=$1 line=0 text found
  shift
  for text in "$@"; do
    found=$(grep -nF -- "$text" "$log" | head -n 1 | cut -d: -f1 || true)
    [ -n "$found" ] || fail "\"$text\" missing from the log"
    [ "$found" -gt "$line" ] || fail "\"$text\" out of order (line $found, after line $line)"
    line=$found
  done
}

case "$case_name" in
  help)
    cd "$tmp/cwd"
    code=0
    "$launcher" --help --workDir "$tmp/w" >"$tmp/out" 2>&1 || code=$?
    [ "$code" -eq 0 ] || fail "exit code $code"
    for text in "The Quillmere Launcher" "Usage:" "-w, --workDir arg" "Launcher working directory" \
        "Restrict launcher to directory" "Launcher configuration" "Display this message" \
        "Disable GPU acceleration in the launcher" "Debug video drivers in the launcher"; do
      grep -qF -- "$text" "$tmp/out" || fail "help lacks \"$text\""
    done
    [ ! -e "$tmp/w" ] || fail "the help created the work directory"
    [ -z "$(ls -A "$tmp/cwd")" ] || fail "the help created files in the current directory"
    no_socket "the help opened the reopen channel"
    # The short form, in a browser sub-process too.
    code=0
    "$launcher" --type=renderer -h >"$tmp/out" 2>&1 || code=$?
    [ "$code" -eq 0 ] || fail "exit code $code for the help in a sub-process"
    grep -qF "Usage:" "$tmp/out" || fail "no help in a sub-process"
    ;;

  quit)
    start_main "$tmp/w"
    stop_with INT
    log=$tmp/w/launcher_log.txt
    expect_in_order "$log" "] Initiated models" "] Initiated app arguments" "] Initiated directories" \
        "] Initialized network" "] Initialized Sentry" "] workDir: " "] appDir: " \
        "] Launcher core version: " "] Main process: true"
    grep -qE '\] Launcher core version: [0-9]+\.[0-9]+\.[0-9]+ \([0-9a-f]{40}\)$' "$log" ||
      fail "the version record lacks version and commit"
    grep -qE '^\[Info: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{7}: LauncherMain\.cpp\([0-9]+\)\] Initiated app arguments$' \
      "$log" || fail "a record does not have the record form"
    client_id=$(cat "$tmp/w/clientId.txt")
    [[ "$client_id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] ||
      fail "clientId.txt is not a UUID: $client_id"
    [ "$(stat -c %s "$tmp/w/clientId.txt")" -eq 36 ] || fail "clientId.txt is not 36 bytes"
    ;;

  options)
    mkdir -p "$tmp/w"
    start --workDir "$tmp/w" --lockDir "$HOME/games" --config '{"channel":"beta"}' --disableGPU
    wait_for_line "$tmp/w/launcher_log.txt" "Headless UI: main window shown"
    stop_with TERM
    grep -qxF 'Using config: {"channel":"beta"}' "$tmp/stdout.7" || fail "no \"Using config\" line"
    # Logged before the home directory's alias exists: shortened to its root and last name.
    expect_in_order "$tmp/w/launcher_log.txt" "] Initiated app arguments" \
        "] lockDir: /.../games" "] Initiated directories" \
        '] configStr: {"channel":"beta"}' "] Initialized network"
    ;;

  reopen)
    start_main "$tmp/w"
    first=$pid
    run_once --workDir "$tmp/w"
    [ "$code" -eq 0 ] || fail "the second start exited with $code: $(cat "$tmp/err")"
    [ "$(cat "$tmp/out")" = "Quillmere Launcher is already running in $tmp/w: it was asked to show its window." ] ||
      fail "the second start said: $(cat "$tmp/out")"
    [ ! -s "$tmp/err" ] || fail "the second start wrote to stderr: $(cat "$tmp/err")"
    wait_for_line "$tmp/w/launcher_log.txt" "Reopen event triggered!"
    for _ in $(seq 600); do
      [ "$(count_lines "$tmp/w/launcher_log.txt" "main window shown")" -ge 2 ] && break
      sleep 0.05
    done
    [ "$(count_lines "$tmp/w/launcher_log.txt" "main window shown")" -eq 2 ] ||
      fail "the main window was not shown again"
    [ "$(count_lines "$tmp/w/launcher_log.txt" "Reopen event triggered!")" -eq 1 ] ||
      fail "one second start gave more than one reopen event"
    pid=$first
    stop_with TERM
    ;;

  subprocess)
    mkdir -p "$tmp/w"
    code=0
    "$launcher" --type=renderer --workDir "$tmp/w" >"$tmp/out" 2>&1 || code=$?
    [ "$code" -eq 0 ] || fail "the sub-process exited with $code, not the headless UI's 0"
    [ ! -e "$tmp/w/launcher_log.txt" ] || fail "a sub-process opened the log file"
    no_socket "a sub-process opened the reopen channel"
    # Beside a running launcher, a sub-process neither signals it nor takes its place.
    start_main "$tmp/main"
    "$launcher" --type=gpu-process --workDir "$tmp/w" >"$tmp/out" 2>&1 || fail "gpu sub-process failed"
    [ "$(count_lines "$tmp/main/launcher_log.txt" "Reopen event triggered!")" -eq 0 ] ||
      fail "a sub-process signalled the running launcher"
    stop_with TERM
    ;;

  no_libcurl)
    if [ "$(id -u)" -ne 0 ]; then
      echo "skipped: hiding libcurl needs a private mount namespace, which needs root (unshare)"
      exit 77
    fi
    # awk reads to the end: leaving early would kill ldconfig with SIGPIPE, failing the pipe.
    curl=$(ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ && !found { print $NF; found = 1 }')
    [ -n "$curl" ] || fail "libcurl.so.4 is not installed"
    : >"$tmp/empty"
    if ! unshare -m true 2>/dev/null; then
      echo "skipped: this machine allows no private mount namespace (unshare -m)"
      exit 77
    fi
    code=0
    unshare -m bash -c 'mount --bind "$1" "$2" && exec "$3" --workDir "$4"' _ \
      "$tmp/empty" "$curl" "$launcher" "$tmp/w" >"$tmp/out" 2>"$tmp/err" || code=$?
    [ "$code" -eq 1 ] || fail "exit code $code without libcurl: $(cat "$tmp/err")"
    grep -qxF "Fatal Error: Failed to initialize networking (no usable libcurl found), the program will exit." \
      "$tmp/err" || fail "no fatal error text on stderr: $(cat "$tmp/err")"
    no_socket "the reopen channel stayed after the failed start"
    ;;

  default_workdir)
    cd "$tmp/cwd"
    start
    wait_for_line "$tmp/cwd/.quillmere/launcher_log.txt" "Headless UI: main window shown"
    [ "$(stat -c %a "$tmp/cwd/.quillmere")" = 700 ] || fail "the work directory is not 0700"
    stop_with TERM
    ;;

  missing_value)
    run_once --workDir
    [ "$code" -eq 2 ] || fail "exit code $code for --workDir without a value"
    grep -qF "workDir" "$tmp/err" || fail "the message does not name the option: $(cat "$tmp/err")"
    grep -qF "Usage:" "$tmp/err" || fail "the help is not on stderr"
    no_socket "a bad command line opened the reopen channel"
    ;;

  bad_command_line_beside_a_running_one)
    # Checked before anything is handed on: the running launcher hears of none of them.
    cd "$tmp/cwd"
    start_main "$tmp/cwd/.quillmere"
    for arguments in "--workDir" "--disableGPU=maybe" "--lockDir"; do
      # shellcheck disable=SC2086
      run_once $arguments
      [ "$code" -eq 2 ] || fail "exit code $code for $arguments beside a running launcher"
      grep -qF "Usage:" "$tmp/err" || fail "no help on stderr for $arguments"
    done
    run_once --help=true
    [ "$code" -eq 0 ] || fail "exit code $code for --help=true"
    grep -qF "Usage:" "$tmp/out" || fail "--help=true printed no help"
    [ "$(count_lines "$tmp/cwd/.quillmere/launcher_log.txt" "Reopen event triggered!")" -eq 0 ] ||
      fail "a bad command line signalled the running launcher"
    stop_with TERM
    ;;

  two_work_directories)
    start_main "$tmp/w"
    first=$pid
    start_main "$tmp/w2"
    [ "$(sockets | wc -l)" -eq 2 ] || fail "two launchers do not have two reopen channels"
    [ "$(count_lines "$tmp/w/launcher_log.txt" "Reopen event triggered!")" -eq 0 ] ||
      fail "the second work directory signalled the first launcher"
    stop_with TERM
    pid=$first
    stop_with TERM
    ;;

  early_second_start)
    # The second start comes before the first listens: it waits for it instead of failing.
    mkdir -p "$tmp/w"
    start --workDir "$tmp/w"
    first=$pid
    for _ in $(seq 600); do
      [ -e "$tmp/w/QuillmereLauncher.lock" ] && break
      sleep 0.01
    done
    [ ! -e "$tmp/w/launcher_log.txt" ] || echo "note: the first launcher had already started up"
    run_once --workDir "$tmp/w"
    [ "$code" -eq 0 ] || fail "the early second start exited with $code: $(cat "$tmp/err")"
    wait_for_line "$tmp/w/launcher_log.txt" "Reopen event triggered!"
    pid=$first
    stop_with TERM
    ;;

  lock_link)
    # A link planted at the lock's name is refused, and nothing runs on that work directory.
    mkdir -p "$tmp/w" "$tmp/elsewhere"
    chmod 700 "$tmp/w"
    : >"$tmp/elsewhere/lock"
    ln -s "$tmp/elsewhere/lock" "$tmp/w/QuillmereLauncher.lock"
    run_once --workDir "$tmp/w"
    [ "$code" -eq 1 ] || fail "exit code $code with a link at the lock's name"
    grep -qF "cannot use the lock of the work directory $tmp/w" "$tmp/err" ||
      fail "no reason on stderr: $(cat "$tmp/err")"
    [ ! -e "$tmp/w/launcher_log.txt" ] || fail "a launcher ran without its lock"
    ;;

  lock_in_an_open_work_directory)
    mkdir -p "$tmp/w"
    chmod 777 "$tmp/w"
    run_once --workDir "$tmp/w"
    [ "$code" -eq 1 ] || fail "exit code $code in a work directory others may write to"
    grep -qF "cannot use the lock" "$tmp/err" || fail "no reason on stderr: $(cat "$tmp/err")"
    [ ! -e "$tmp/w/launcher_log.txt" ] || fail "a launcher ran without its lock"
    ;;

  lock_not_inherited)
    start_main "$tmp/w"
    found=
    for fd in /proc/"$pid"/fd/*; do
      [ "$(readlink "$fd")" = "$tmp/w/QuillmereLauncher.lock" ] || continue
      flags=$(awk '/^flags:/ { print $2 }' "/proc/$pid/fdinfo/${fd##*/}")
      # O_CLOEXEC is 02000000 in the octal flags.
      (( (8#$flags & 8#2000000) != 0 )) || fail "the lock's descriptor is inherited (flags $flags)"
      found=1
    done
    [ -n "$found" ] || fail "no descriptor of the lock file in the running launcher"
    stop_with TERM
    ;;

  foreign_socket_stays)
    # Closing the channel removes only the socket it made, not what took its name since.
    start_main "$tmp/w"
    channel=$(sockets)
    rm -f "$channel"
    : >"$channel"
    stop_with TERM
    [ -f "$channel" ] || fail "the launcher removed a file that was not its socket"
    ;;

  unusable_reopen_socket)
    # Whatever is not a socket of the user's own at the reopen socket's name (or a fallback
    # runtime folder someone else squats) is refused at once, with the reason: no launcher will
    # ever listen there, and a link is never followed.
    [ "$(id -u)" -eq 0 ] || fail "giving a socket and a folder to another user needs root"
    for planted in link regular_file folder foreign_socket squatted_runtime_folder; do
      rm -rf "$tmp/w" "$tmp/moved"
      start_main "$tmp/w"
      channel=$(sockets)
      case "$planted" in
        link) mv "$channel" "$tmp/moved"; ln -s "$tmp/moved" "$channel" ;;
        regular_file) rm "$channel"; : >"$channel" ;;
        folder) rm "$channel"; mkdir "$channel" ;;
        foreign_socket) chown 65534 "$channel" ;;
      esac
      if [ "$planted" = squatted_runtime_folder ]; then
        # Without a runtime directory of its own the launcher falls back to one under /tmp:
        # here, in a mount namespace of this case's own, a folder of another user's.
        mkdir -p "$tmp/squatted"
        chown 65534 "$tmp/squatted"
        code=0
        XDG_RUNTIME_DIR= unshare -m bash -c 'mkdir -p -m 700 "$1" && mount --bind "$2" "$1" &&
          exec "$3" --workDir "$4"' _ "/tmp/quillmere-launcher-$(id -u)" "$tmp/squatted" \
          "$launcher" "$tmp/w" >"$tmp/out" 2>"$tmp/err" || code=$?
        reason="but there is no private runtime directory to reach it through: Permission denied"
      else
        run_once --workDir "$tmp/w"
        reason="but $channel is not a socket of this user's"
      fi
      [ "$code" -eq 1 ] || fail "exit code $code with a $planted at the socket's name: $(cat "$tmp/out")"
      grep -qF -- "another launcher is running in $tmp/w $reason" "$tmp/err" ||
        fail "no reason on stderr for a $planted: $(cat "$tmp/err")"
      [ "$(count_lines "$tmp/w/launcher_log.txt" "Reopen event triggered!")" -eq 0 ] ||
        fail "the running launcher was signalled through a $planted"
      stop_with TERM
    done
    ;;

  signal_before_main)
    # A quit that comes before main runs (here from a library constructor) waits until the
    # core's handler takes it, then ends the start-up in the ordered shutdown with exit 0.
    [ -n "$raise_quit_at_load" ] || fail "no quit-at-load library given"
    mkdir -p "$tmp/w"
    code=0
    # An address build's runtime would refuse a preload that does not come after it.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
      LD_PRELOAD=$raise_quit_at_load "$launcher" --workDir "$tmp/w" >"$tmp/out" 2>"$tmp/err" || code=$?
    [ "$code" -eq 0 ] || fail "exit code $code after a SIGTERM before main"
    expect_in_order "$tmp/w/launcher_log.txt" "Received SIGTERM: closing the launcher" \
        "Will shutdown!" "NetQueue: Done."
    no_socket "the reopen channel stayed after a quit before main"
    ;;

  java_variables_cleared)
    # The Java variables are gone before the launcher starts anything: its web process, the
    # first program it starts, inherits none of them.
    use_virtual_display
    mkdir -p "$tmp/w"
    JAVA_ARGS=x CLASSPATH=x CONFIGPATH=x JAVA_HOME=x JRE_HOME=x _JAVA_OPTIONS=x JAVA_OPTIONS=x \
      JAVA_TOOL_OPTIONS=x JDK_JAVA_OPTIONS=x start --workDir "$tmp/w"
    web=
    for _ in $(seq 600); do
      web=$(descendant_named "$pid" WebKitWebProces)
      [ -n "$web" ] && break
      sleep 0.05
    done
    [ -n "$web" ] || fail "no web process was started"
    inherited=$(tr '\0' '\n' <"/proc/$web/environ" |
      grep -E '^(JAVA_ARGS|CLASSPATH|CONFIGPATH|JAVA_HOME|JRE_HOME|_JAVA_OPTIONS|JAVA_OPTIONS|JAVA_TOOL_OPTIONS|JDK_JAVA_OPTIONS)=' || true)
    [ -z "$inherited" ] || fail "the web process inherited: $inherited"
    tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^JAVA_TOOL_OPTIONS=x$' ||
      fail "the variables never reached the launcher"
    stop_with TERM
    ;;

  windowless_loads_no_engine)
    # Without a display neither the browser engine nor its toolkit is loaded; without a session
    # bus neither libsecret nor the GLib under it (the Secret Service is the only user).
    unset DBUS_SESSION_BUS_ADDRESS
    start_main "$tmp/w"
    engine=$(grep -oE 'lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1|secret-1|glib-2\.0|gio-2\.0|gobject-2\.0)\.so[^ ]*' \
      "/proc/$pid/maps" | sort -u || true)
    [ -z "$engine" ] || fail "the windowless launcher loaded: $engine"
    grep -qF "libquillmere-core-windowless.so" "/proc/$pid/maps" || fail "not the windowless core"
    stop_with TERM
    ;;

  second_start_rewrites_nothing)
    # A start that changes nothing rewrites (and syncs) none of the launcher's files: after the
    # first start made them, the second leaves each one as it was (the same file, not written),
    # the log aside.
    launcher_files() {
      find "$tmp/w" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" -type f \
        ! -name launcher_log.txt -printf '%i %T@ %s %p\n' | sort -k4
    }
    start_main "$tmp/w"
    stop_with TERM
    launcher_files >"$tmp/files.first"
    grep -qF credentials.bin "$tmp/files.first" || fail "the first start made no credential file"
    start_main "$tmp/w"
    stop_with TERM
    launcher_files >"$tmp/files.second"
    diff "$tmp/files.first" "$tmp/files.second" >&2 || fail "the second start rewrote files"
    ;;

  signal_during_startup)
    # Whenever the quit comes, the start-up ends in the ordered shutdown with exit 0.
    for delay in 0.05 0.1 0.2 0.3 0.45 0.7; do
      rm -rf "$tmp/w"
      mkdir -p "$tmp/w"
      start --workDir "$tmp/w"
      sleep "$delay"
      stop_with TERM
      expect_in_order "$tmp/w/launcher_log.txt" "Received SIGTERM: closing the launcher" \
          "Will shutdown!" "Stopping ~ProductManager.." "NetQueue: Done."
      no_socket "the reopen channel stayed after a quit at $delay s"
    done
    ;;

  windowed_signal_during_startup)
    # With a window too: a quit asked before the message loop runs still runs the controller's
    # shutdown, which the loop's posted task starts.
    use_virtual_display
    for delay in 0.1 0.3 0.6 1.5; do
      rm -rf "$tmp/w"
      mkdir -p "$tmp/w"
      start --workDir "$tmp/w"
      sleep "$delay"
      stop_with TERM
      expect_in_order "$tmp/w/launcher_log.txt" "Received SIGTERM: closing the launcher" \
          "Stopping ~ProductManager.." "NetQueue: Done."
      ! grep -qF "No display available" "$tmp/w/launcher_log.txt" || fail "it ran without a window"
    done
    ;;

  sigterm)
    start_main "$tmp/w"
    [ "$(sockets | wc -l)" -eq 1 ] || fail "no reopen channel while running"
    stop_with TERM
    expect_in_order "$tmp/w/launcher_log.txt" "Received SIGTERM: closing the launcher" \
        "Will shutdown!" "NetQueue: Done."
    no_socket "the reopen channel is still there"
    ;;

  after_crash)
    start_main "$tmp/w"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    [ "$(sockets | wc -l)" -eq 1 ] || fail "the killed launcher left no socket file to test with"
    # The next start replaces the dead launcher's channel and answers a further start.
    start_main "$tmp/w"
    "$launcher" --workDir "$tmp/w" >"$tmp/out" 2>&1 ||
      fail "the start beside the new launcher failed: $(cat "$tmp/out")"
    wait_for_line "$tmp/w/launcher_log.txt" "Reopen event triggered!"
    stop_with TERM
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "passed: $case_name"
