#!/usr/bin/env bash
# The player on a desktop as its users have it: a laptop's 1280 x 800 X screen with a window
# manager (openbox).
# - Every alert (File Information, Special Keys, a file that cannot be read) is transient for the
#   player's window, opens over it and has the keyboard; a click on the player leaves it above the
#   player and answering Return, after which the player answers keys again.
# - Snaps of a 1080p clip to 100-400 % leave the whole window, frame included, within the
#   screen's work area, at the largest scale that fits, in the frame's proportions; shrinking
#   then starts from the scale shown.
# - The open panel is transient for the player's window, opens over it with the keyboard, and
#   stays above it when the player is clicked.
# - Started without a display, the player says so, naming the DISPLAY it tried, and exits with
#   status 1 (not Qt's abort and core dump); the messages of a Wayland session are in wayland.sh.
#   desktop.sh PATH_TO_LUMVO PATH_TO_LVFIXTURE
set -u
lumvo=$(realpath "$1")
fixture=$2
# The X display started here, whatever session the tests run in: Qt would prefer a Wayland one.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE
# shellcheck source=session.sh
. "$(dirname "$0")/session.sh"

app=""
xvfb=""
wm=""
scratch=$(mktemp -d)
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Without a display --------------------------------------------------------------------------

# check_no_display NAME DISPLAY EXPECTED: DISPLAY "-" unsets it; EXPECTED is a text the one line
# the player prints must hold.
check_no_display() {
  local name=$1 display=$2 expected=$3 status said
  checks=$((checks + 1))
  if [ "$display" = - ]; then
    (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE timeout 120 "$lumvo" >/dev/null 2>"$scratch/said")
  else
    (cd "$scratch" && env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE DISPLAY=$display timeout 120 "$lumvo" >/dev/null 2>"$scratch/said")
  fi
  status=$?
  said=$(cat "$scratch/said")
  if [ "$status" != 1 ]; then fail "$name" "exit status $status, said: $said"; return; fi
  if ! grep -qF "no display to open the window on" <<<"$said" || ! grep -qF "$expected" <<<"$said"; then
    fail "$name" "said: $said"; return
  fi
  if grep -q "Reinstalling\|platform plugin" <<<"$said"; then fail "$name" "said Qt's advice: $said"; return; fi
  echo "ok $name"
}

absent=$(absent_display)
check_no_display "started with neither DISPLAY nor WAYLAND_DISPLAY" - "neither DISPLAY nor WAYLAND_DISPLAY is set"
check_no_display "started with a DISPLAY no server answers" ":$absent" "DISPLAY=\":$absent\""

# --- On a desktop -------------------------------------------------------------------------------


# The visible window of the player whose title is exactly $1; empty if none appears in time.
find_window() {  # find_window TITLE [TRIES]: TRIES looks 50 ms apart (default 2400, two minutes)
  local title=$1 tries=${2:-2400} window=""
  for _ in $(seq "$tries"); do
    kill -0 "$app" 2>/dev/null || break
    window=$(xdotool search --all --onlyvisible --pid "$app" --name "^${title}\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.05
  done
  echo "$window"
}
gone() { [ -z "$(xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" 2>/dev/null)" ]; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# True when window $1 is stacked above window $2.
above() {
  local list
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  local top="" id
  for id in $list; do
    [ $((id)) -eq "$1" ] && top=$1
    [ $((id)) -eq "$2" ] && top=$2
  done
  [ "$top" = "$1" ]
}
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# //p'; }
# Sets X Y W H to window $1's frame: its client area and the window manager's frame around it.
frame_of() {
  local info extents
  info=$(xwininfo -id "$1")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r left right top bottom <<<"$extents"
  X=$(($(awk '/Absolute upper-left X/ {print $4}' <<<"$info") - left))
  Y=$(($(awk '/Absolute upper-left Y/ {print $4}' <<<"$info") - top))
  W=$(($(awk '/Width:/ {print $2}' <<<"$info") + left + right))
  H=$(($(awk '/Height:/ {print $2}' <<<"$info") + top + bottom))
  CW=$(awk '/Width:/ {print $2}' <<<"$info")
  CH=$(awk '/Height:/ {print $2}' <<<"$info")
}
# True when the centre of window $1's frame lies on window $2's frame.
centred_over() {
  frame_of "$2"
  local x=$X y=$Y w=$W h=$H
  frame_of "$1"
  local cx=$((X + W / 2)) cy=$((Y + H / 2))
  [ "$cx" -ge "$x" ] && [ "$cx" -lt $((x + w)) ] && [ "$cy" -ge "$y" ] && [ "$cy" -lt $((y + h)) ]
}
# Clicks the first point of window $1's client area (a corner, 4 pixels in) that window $2's frame
# does not cover; false when it covers them all.
click_beside() {
  frame_of "$2"
  local x=$X y=$Y w=$W h=$H cx cy
  frame_of "$1"
  for cx in $((X + 4 + left)) $((X + W - 5 - right)); do
    for cy in $((Y + top + 4)) $((Y + H - 5 - bottom)); do
      if [ "$cx" -lt "$x" ] || [ "$cx" -ge $((x + w)) ] || [ "$cy" -lt "$y" ] || [ "$cy" -ge $((y + h)) ]; then
        xdotool mousemove "$cx" "$cy" click 1
        return 0
      fi
    done
  done
  return 1
}
# Returns once the window manager has handled every event before this call: it answers a request
# to change the number of desktops only after them.
wm_barrier() {
  desktops=$((desktops == 4 ? 5 : 4))
  xdotool set_num_desktops "$desktops"
  # Asked again on every try: the window manager may not have handled the request yet.
  wait_until 2400 eval '[ "$(xdotool get_num_desktops)" = "$desktops" ]'
}
# The work area: sets AX AY AW AH; false until the window manager has set it.
read_work_area() {
  local area
  area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | sed 's/,//g')
  [ -n "$area" ] || return 1
  read -r AX AY AW AH _ <<<"$area"
}
within_screen() {
  frame_of "$1"
  [ "$X" -ge "$AX" ] && [ "$Y" -ge "$AY" ] && [ $((X + W)) -le $((AX + AW)) ] && [ $((Y + H)) -le $((AY + AH)) ]
}

start_player() {
  set -m
  "$lumvo" >/dev/null 2>&1 &
  app=$!
  set +m
  player=$(find_window "Lumvo Media Player")
  [ -n "$player" ] || return 1
  xdotool windowactivate --sync "$player" >/dev/null 2>&1
  wait_until 2400 active_is "$player"
}

# Chooses path in the open panel, as a user does; the title of the window that is to appear then
# (the path for a clip, an alert's for a file that cannot be read) is $2. On a busy machine the
# panel can take keys before its name field has the keyboard: the panel is then closed and tried
# again, as a user would.
choose_in_panel() {
  local path=$1 title=$2 panel shown
  for _ in 1 2 3; do
    xdotool key --clearmodifiers ctrl+o
    panel=$(find_window "Open")
    [ -n "$panel" ] || return 1
    xdotool windowactivate --sync "$panel" >/dev/null 2>&1
    xdotool type --delay 5 "$path"
    xdotool key Return
    shown=$(find_window "$title" 600)
    [ -n "$shown" ] && return 0
    panel=$(find_window "Open" 1)
    if [ -n "$panel" ]; then
      xdotool windowactivate --sync "$panel" >/dev/null 2>&1
      xdotool key Escape
    fi
    xdotool windowactivate --sync "$player" >/dev/null 2>&1
  done
  return 1
}

# Dismisses alert $1 whatever has the keyboard, after a failed check, so that the next can run.
dismiss() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool key Return
  wait_until 600 gone "$2"
  xdotool windowactivate --sync "$player" >/dev/null 2>&1
}

# check_alert TITLE HOW: HOW is the key that brings the alert up, or "open:PATH" for a file that
# cannot be read.
check_alert() {
  local title=$1 how=$2 name="alert \"$1\"" alert
  checks=$((checks + 1))
  if [ "${how%%:*}" = open ]; then
    choose_in_panel "${how#open:}" "$title" || { fail "$name" "no alert"; return; }
  else
    xdotool key --clearmodifiers "$how"
  fi
  alert=$(find_window "$title")
  [ -n "$alert" ] || { fail "$name" "no alert"; return; }
  local why=""
  if [ $(($(transient_for "$alert"))) -ne "$player" ]; then
    why="transient for '$(transient_for "$alert")', not the player"
  elif ! centred_over "$alert" "$player"; then
    why="not opened over the player"
  elif ! wait_until 2400 active_is "$alert"; then
    why="does not have the keyboard"
  elif ! click_beside "$player" "$alert"; then
    why="covers the whole player"
  elif ! wm_barrier; then
    why="the window manager did not answer"
  elif ! wait_until 600 active_is "$alert"; then
    why="lost the keyboard to a click on the player"
  elif ! above "$alert" "$player"; then
    why="fell behind the player"
  else
    xdotool key Return
    if ! wait_until 600 gone "$title"; then
      why="Return did not dismiss it"
    elif ! wait_until 2400 active_is "$player"; then
      why="the player did not get the keyboard back"
    fi
  fi
  if [ -n "$why" ]; then
    fail "$name" "$why"
    gone "$title" || dismiss "$alert" "$title"
    return
  fi
  echo "ok $name"
}

# True when the video box on screen has the 1080p clip's proportions (as the window judges them,
# within 0.01, and half a pixel of rounding).
frame_proportional() {
  frame_of "$player"
  awk -v w="$CW" -v h="$CH" -v c="$chrome" 'BEGIN { a = (w - 1) / (h - 1 - c) - 1919 / 1079; exit !(a < 0.012 && a > -0.012) }'
}
# True when the player is within the work area, in the clip's proportions, and as wide or as high
# as the work area: the largest scale that fits.
snap_settled() {
  within_screen "$player" && frame_proportional && { [ "$W" -eq "$AW" ] || [ "$H" -eq "$AH" ]; }
}
check_snaps() {
  local name digit width
  # The chrome, what the window has around the video box (Bounds() units), from a snap that
  # fits: at 25 % the box is 479.75 x 269.75, the client lround(479.75) + 1 = 481 wide.
  checks=$((checks + 1))
  name="chrome measured at 25 %"
  xdotool key --clearmodifiers ctrl+1
  if ! wait_until 2400 eval 'frame_of "$player"; [ "$CW" -eq 481 ]'; then fail "$name" "width $CW, not 481"; return; fi
  chrome=$(awk -v h="$CH" 'BEGIN { printf "%d", h - 1 - 269.75 + 0.5 }')
  echo "ok $name: $chrome"
  for digit in 4 5 6 7; do
    checks=$((checks + 1))
    name="snap ctrl+$digit of a 1080p clip on 1280 x 800"
    xdotool key --clearmodifiers "ctrl+$digit"
    if wait_until 400 snap_settled; then
      echo "ok $name: ${W}x${H} at $X,$Y"
    else
      frame_of "$player"
      fail "$name" "frame ${W}x${H} at $X,$Y; work area ${AW}x${AH} at $AX,$AY"
    fi
  done
  # Shrinking from the held 400 % starts from the scale shown.
  checks=$((checks + 1))
  name="shrink after a held snap"
  frame_of "$player"
  width=$(awk -v w="$CW" -v h="$CH" -v c="$chrome" \
    'BEGIN { s = sqrt((w - 1) * (h - 1 - c) / (1919 * 1079)) / 1.25; printf "%d", 1919 * s + 0.5 + 1 }')
  xdotool key minus
  if wait_until 400 eval 'frame_of "$player"; [ $((CW - width)) -le 2 ] && [ $((width - CW)) -le 2 ]'; then
    echo "ok $name: $CW wide"
  else
    fail "$name" "$CW wide, not $width"
  fi
}

check_panel() {
  local name="open panel" panel why=""
  checks=$((checks + 1))
  xdotool key --clearmodifiers ctrl+o
  panel=$(find_window "Open")
  [ -n "$panel" ] || { fail "$name" "no panel"; return; }
  if [ $(($(transient_for "$panel"))) -ne "$player" ]; then
    why="transient for '$(transient_for "$panel")', not the player"
  elif ! centred_over "$panel" "$player"; then
    why="not opened over the player"
  elif ! wait_until 2400 active_is "$panel"; then
    why="does not have the keyboard"
  elif ! click_beside "$player" "$panel"; then
    why="covers the whole player"
  elif ! wm_barrier; then
    why="the window manager did not answer"
  elif ! above "$panel" "$player"; then
    why="fell behind the player"
  fi
  xdotool windowactivate --sync "$panel" >/dev/null 2>&1
  xdotool key Escape
  wait_until 600 gone "Open" || why=${why:-"Escape did not close it"}
  if [ -n "$why" ]; then fail "$name" "$why"; return; fi
  echo "ok $name"
}

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 120 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
wait_until 2400 eval 'xprop -root >/dev/null 2>&1' || { echo "Xvfb does not answer on $DISPLAY"; exit 1; }
# openbox is ready once it has published the work area and the number of desktops.
wm_failed() {
  echo "openbox did not start ($1); running: $(kill -0 "$wm" 2>/dev/null && echo yes || echo no)"
  cat "$scratch/openbox.log"
  xprop -root | head -20
  exit 1
}
# On a busy machine openbox has once been seen to fail to open a display that answered: it is
# started again, up to three times, while it ends before publishing the work area.
wm_ready() { read_work_area || ! kill -0 "$wm" 2>/dev/null; }
for _ in 1 2 3; do
  openbox >"$scratch/openbox.log" 2>&1 &
  wm=$!
  wait_until 2400 wm_ready && kill -0 "$wm" 2>/dev/null && break
done
wait_until 1 read_work_area || wm_failed "no work area"
wait_until 2400 eval 'desktops=$(xdotool get_num_desktops 2>/dev/null)' || wm_failed "no number of desktops"

small=$("$fixture" h264-aac.mp4) || exit 1
large=$("$fixture" h264-1080p.mp4) || exit 1
if start_player && choose_in_panel "$small" "$small"; then
  player=$(find_window "$small")
  xdotool windowactivate --sync "$player" >/dev/null 2>&1
  # Played and stopped, as in the report: the last frame then stays in the box.
  xdotool key space
  xdotool key space
  check_alert "File Information" ctrl+i
  check_alert "Special Keys" ctrl+k
  check_alert "File Error..." "open:$0"
  if choose_in_panel "$large" "$large"; then
    xdotool windowactivate --sync "$player" >/dev/null 2>&1
    check_snaps
    check_panel
  else
    checks=$((checks + 1)); fail "1080p clip" "did not open"
  fi
  xdotool key --clearmodifiers ctrl+q
  wait_until 2400 eval '! kill -0 "$app" 2>/dev/null' || { checks=$((checks + 1)); fail "quit" "the player still runs"; }
else
  checks=$((checks + 1)); fail "start" "no player window with the clip open"
fi

[ "$failures" -eq 0 ] && echo "$checks passed, 0 failed" || echo "$((checks - failures)) passed, $failures failed"
exit "$failures"
