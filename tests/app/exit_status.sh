#!/usr/bin/env bash
# The player as a user starts and ends it, on a real X display with a window manager: the window
# opens titled "Lumvo Media Player", ignores a file given on the command line, and the process
# exits with status 0 after File > Quit (Ctrl+Q) and after the close box (the window manager's
# close, Alt+F4); and as a session, timeout(1) or a service manager end it: SIGTERM and SIGINT
# end it with status 0 as well, also while a clip with sound is open and playing.
#   exit_status.sh PATH_TO_LUMVO PATH_TO_LVFIXTURE
set -u
lumvo=$1
fixture=$2
export SDL_AUDIODRIVER=dummy
# The X display started here, whatever session the tests run in: Qt would prefer a Wayland one.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE
# No session bus here: without an address libdbus (through SDL's audio) would autolaunch one,
# forking a helper from the many-threaded player, which can hang in the sanitizer build. A
# desktop session always gives the address.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lumvo-test-bus

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 120 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null' EXIT
sleep 0.5

failures=0
checks=0
app=""
fail() {  # fail NAME WHY: counts the failure and ends the player if it still runs
  echo "FAIL $1: $2"; failures=$((failures + 1))
  kill -9 "$app" 2>/dev/null
}

# The waits below only bound a failure, generously: a busy two-core machine running the
# sanitizer build can take many seconds to show a window or to end a process.
# The visible window of the player whose title is exactly $1; empty if none appears in time.
find_window() {  # find_window TITLE [TRIES]: TRIES looks 50 ms apart (default 2400, two minutes)
  local title=$1 tries=${2:-2400} window=""
  for _ in $(seq "$tries"); do
    window=$(xdotool search --all --onlyvisible --pid "$app" --name "^${title}\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.05
  done
  echo "$window"
}

# Starts the player (with ARGS) and activates its window; false if none appears. With job
# control on, the shell does not start it with SIGINT ignored, as it would a background command.
start_player() {
  set -m
  "$lumvo" "$@" >/dev/null 2>&1 &
  app=$!
  set +m
  window=$(find_window "Lumvo Media Player")
  [ -n "$window" ] || return 1
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  sleep 0.3
}

# Opens a clip through File > Open File as a user does; false unless the title becomes its path.
# On a busy machine the panel can take keys before its name field has the keyboard: as a user
# would, the test then closes the panel and tries again.
open_clip() {
  local clip=$1 panel attempt
  for attempt in 1 2 3; do
    xdotool key --clearmodifiers ctrl+o
    panel=$(find_window "Open")
    [ -n "$panel" ] || return 1
    xdotool windowactivate --sync "$panel" >/dev/null 2>&1
    xdotool type --delay 5 "$clip"
    xdotool key Return
    window=$(find_window "$clip" 600)
    if [ -n "$window" ]; then
      xdotool windowactivate --sync "$window" >/dev/null 2>&1
      return 0
    fi
    panel=$(find_window "Open" 1)
    if [ -n "$panel" ]; then
      xdotool windowactivate --sync "$panel" >/dev/null 2>&1
      xdotool key Escape
    fi
    window=$(find_window "Lumvo Media Player")
    [ -n "$window" ] || return 1
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
  done
  return 1
}

# Waits for the player to end; passes NAME if it ended with status 0.
expect_exit_0() {
  local name=$1 status=timeout
  for _ in $(seq 1200); do
    if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
    sleep 0.05
  done
  if [ "$status" != 0 ]; then fail "$name" "exit status $status"; return; fi
  echo "ok $name"
}

check() {  # check NAME KEYS [ARGS...]
  local name=$1 keys=$2 title
  shift 2
  checks=$((checks + 1))
  start_player "$@" || { fail "$name" "no window"; return; }
  title=$(xdotool getwindowname "$window")
  [ "$title" = "Lumvo Media Player" ] || fail "$name" "title '$title'"
  xdotool key --clearmodifiers "$keys"
  expect_exit_0 "$name"
}

check_signal() {  # check_signal NAME SIGNAL [CLIP [KEYS]]
  local name=$1 signal=$2 clip=${3:-} keys=${4:-}
  checks=$((checks + 1))
  start_player || { fail "$name" "no window"; return; }
  if [ -n "$clip" ]; then
    open_clip "$clip" || { fail "$name" "the clip did not open"; return; }
    [ -z "$keys" ] || xdotool key --clearmodifiers "$keys"
  fi
  kill -s "$signal" "$app"
  expect_exit_0 "$name"
}

check "quit from the menu shortcut" ctrl+q
check "close box" alt+F4
check "file given at launch is ignored" ctrl+q /nonexistent/clip.mp4

with_sound=$("$fixture" h264-pcm.mkv) || exit 1
sound_only=$("$fixture" pcm.wav) || exit 1
video_only=$("$fixture" mjpeg.mov) || exit 1
check_signal "SIGTERM with no file open" TERM
check_signal "SIGINT with no file open" INT
check_signal "SIGTERM while a clip with sound plays" TERM "$with_sound" space
check_signal "SIGINT while a clip with sound plays" INT "$with_sound" space
check_signal "SIGTERM with a clip with sound open" TERM "$with_sound"
check_signal "SIGTERM with a sound-only clip open" TERM "$sound_only"
check_signal "SIGTERM with a video-only clip open" TERM "$video_only"

[ "$failures" -eq 0 ] && echo "$checks passed, 0 failed" || echo "$((checks - failures)) passed, $failures failed"
exit "$failures"
