#!/usr/bin/env bash
# The player as a user starts and ends it, on a real X display with a window manager: the window
# opens titled "Lumvo Media Player", ignores a file given on the command line, and the process
# exits with status 0 after File > Quit (Ctrl+Q) and after the close box (the window manager's
# close, Alt+F4).
#   exit_status.sh PATH_TO_LUMVO
set -u
lumvo=$1
export SDL_AUDIODRIVER=dummy
unset QT_QPA_PLATFORM

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null' EXIT
sleep 0.5

failures=0
check() {  # check NAME KEYS [ARGS...]
  local name=$1 keys=$2
  shift 2
  "$lumvo" "$@" >/dev/null 2>&1 &
  local app=$! window="" title=""
  for _ in $(seq 200); do
    window=$(xdotool search --all --onlyvisible --pid "$app" --name '^Lumvo Media Player$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.05
  done
  if [ -z "$window" ]; then
    echo "FAIL $name: no window"; kill "$app" 2>/dev/null; failures=$((failures + 1)); return
  fi
  title=$(xdotool getwindowname "$window")
  if [ "$title" != "Lumvo Media Player" ]; then
    echo "FAIL $name: title '$title'"; failures=$((failures + 1))
  fi
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  sleep 0.3
  xdotool key --clearmodifiers "$keys"
  local status=timeout
  for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
    sleep 0.05
  done
  if [ "$status" != 0 ]; then
    echo "FAIL $name: exit status $status"; kill -9 "$app" 2>/dev/null; failures=$((failures + 1)); return
  fi
  echo "ok $name"
}

check "quit from the menu shortcut" ctrl+q
check "close box" alt+F4
check "file given at launch is ignored" ctrl+q /nonexistent/clip.mp4
[ "$failures" -eq 0 ] && echo "3 passed, 0 failed" || echo "$((3 - failures)) passed, $failures failed"
exit "$failures"
