# Sourced by the desktop tests (desktop.sh, wayland.sh): their environment, their count of checks
# and failures, and their waits.
export SDL_AUDIODRIVER=dummy
# As in exit_status.sh: no session bus, so that libdbus does not autolaunch one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lumvo-test-bus

failures=0
checks=0
fail() { echo "FAIL $1: $2"; failures=$((failures + 1)); }

# The waits of the tests only bound a failure, generously: a busy two-core machine running the
# sanitizer build can take many seconds to show a window.
# wait_until TRIES COMMAND...: runs COMMAND every 50 ms until it succeeds; false after TRIES tries.
wait_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# absent_display: a display number no X server has (neither its socket nor its lock file exists).
absent_display() {
  local number=900
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  echo "$number"
}
