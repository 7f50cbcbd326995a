#!/usr/bin/env bash
# The player on a Wayland desktop, natively through Qt's Wayland plugin: weston on a 1280 x 800
# output (its x11 back end inside Xvfb, so that xdotool's keys and clicks reach it as a keyboard's
# and a mouse's), started with only WAYLAND_DISPLAY set. What the compositor knows is read from
# weston's debug streams: the scene graph (each window's place, size and stacking) and the protocol
# (whose child each window is, which has the keyboard, what each client draws).
# - The window opens and is drawn (the time to its first picture is printed).
# - Every alert (File Information, Special Keys, a file that cannot be read) and the open panel
#   are children of the player's window, open above it with the keyboard (where on the output is
#   the compositor's choice, as the place of every window is on Wayland); a click on the player
#   leaves an alert above it and answering Return, after which the player answers keys again.
# - A client cannot place its window on Wayland, so the size alone holds the window on the screen:
#   with the window where a user dragged it (the output's top left corner), snaps of a 1080p clip to
#   100, 200 and 400 % leave the whole frame, Qt's decorations included, on the output, at the
#   largest scale that fits, in the frame's proportions; shrinking then starts from the scale shown.
# - At an output scale of 2 (2560 x 1600 pixels shown as 1280 x 800) the window is drawn at twice
#   its size in pixels (crisp), and a snap is held to the output in the clip's proportions.
# - With DISPLAY set as well (as GNOME and Plasma set it), the window opens on Wayland too.
# - Ctrl+Q and SIGTERM end the player with status 0.
# - Started where Wayland cannot be reached, the player says in one line what is missing (the
#   compositor at WAYLAND_DISPLAY, or Qt's Wayland plugin) and exits with status 1.
#   wayland.sh PATH_TO_LUMVO PATH_TO_LVFIXTURE
set -u
lumvo=$(realpath "$1")
fixture=$2
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
# shellcheck source=session.sh
. "$(dirname "$0")/session.sh"

app=""
xvfb=""
weston=""
proto=""
scratch=$(mktemp -d)
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$proto" ] && kill "$proto" 2>/dev/null
  [ -n "$weston" ] && kill "$weston" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Where Wayland cannot be reached ------------------------------------------------------------

# check_message NAME EXPECTED ENV...: starts the player with the environment changed by ENV (as
# env(1) takes it); EXPECTED is a text the one line it prints must hold.
check_message() {
  local name=$1 expected=$2 status said
  shift 2
  checks=$((checks + 1))
  (cd "$scratch" && env "$@" timeout 120 "${player_binary:-$lumvo}" >/dev/null 2>"$scratch/said")
  status=$?
  said=$(cat "$scratch/said")
  if [ "$status" != 1 ]; then fail "$name" "exit status $status, said: $said"; return; fi
  if [ "$(wc -l <"$scratch/said")" != 1 ] || ! grep -qF "no display to open the window on" <<<"$said" \
    || ! grep -qF "$expected" <<<"$said"; then
    fail "$name" "said: $said"; return
  fi
  echo "ok $name: $said"
}

absent=$(absent_display)
check_message "started with WAYLAND_DISPLAY naming no compositor" \
  "WAYLAND_DISPLAY=\"lumvo-absent\" cannot be reached (no Wayland compositor listens at $XDG_RUNTIME_DIR/lumvo-absent), and DISPLAY is not set" \
  WAYLAND_DISPLAY=lumvo-absent
check_message "started with QT_QPA_PLATFORM=\"wayland;xcb\" and neither answering" \
  "WAYLAND_DISPLAY=\"lumvo-absent\" cannot be reached (no Wayland compositor listens at $XDG_RUNTIME_DIR/lumvo-absent), and DISPLAY=\":$absent\" cannot be opened" \
  "QT_QPA_PLATFORM=wayland;xcb" WAYLAND_DISPLAY=lumvo-absent DISPLAY=":$absent"
check_message "started with QT_QPA_PLATFORM=wayland and a socket path no compositor listens at" \
  "WAYLAND_DISPLAY=\"$scratch/absent\" cannot be reached (no Wayland compositor listens at that socket)" \
  QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$scratch/absent"

# --- On a Wayland desktop -----------------------------------------------------------------------

# The scene graph, as weston prints it now.
scene() { weston-debug scene-graph 2>/dev/null; }
# Sets X Y W H (the frame: the window's surface, Qt's decorations included), CX CY CW CH (the
# client area: the surface's opaque part), SURFACE (its wl_surface id) and VIEW (its place in the
# stacking, 0 the top) for the player's window titled exactly $1, or whose wl_surface is N for
# $1 "@N"; false if it is not on the output.
window_of() {
  local found which="top-level window '$1' of lumvo,"
  [ "${1:0:1}" = @ ] && which="surface ID ${1:1}, top-level window "
  found=$(scene | awk -v which="$which" -v pid="PID $app," '
    /^\tView [0-9]+ \(/ {
      inside = index($0, which) && index($0, pid); view = $2; opaque = ""
      split($0, a, "surface ID "); split(a[2], b, ","); surface = b[1]; next
    }
    inside && /position:/ { gsub(/[(),>-]/, " "); position = $2 " " $3 " " $4 " " $5 }
    inside && /opaque:/ { gsub(/[][(),>:-]/, " "); opaque = $2 " " $3 " " $4 " " $5 }
    inside && /outputs:/ { print view, surface, position, (opaque != "" ? opaque : position); exit }')
  [ -n "$found" ] || return 1
  local x2 y2 cx2 cy2
  read -r VIEW SURFACE X Y x2 y2 CX CY cx2 cy2 <<<"$found"
  W=$((x2 - X)); H=$((y2 - Y)); CW=$((cx2 - CX)); CH=$((cy2 - CY))
}
shown() { window_of "$1"; }
gone() { ! window_of "$1"; }
# The player's client in the protocol log: the client that last named its window's app "lumvo".
client() { grep -F 'set_app_id("lumvo")' "$scratch/proto.log" | tail -n 1 | sed -n 's/.*client \(0x[0-9a-f]*\) .*/\1/p'; }
# The client's lines of the protocol log.
client_log() { grep -F "client $(client) " "$scratch/proto.log"; }
# Sets TOPLEVEL to the xdg_toplevel that the client last made for wl_surface $1, and PARENT to the
# toplevel it then made that one a child of ("nil" for none, empty if it never said).
toplevel_of() {
  local found
  found=$(client_log | awk -v surface=", wl_surface@$1)" '
    /get_xdg_surface\(new id xdg_surface@/ && index($0, surface) { split($0, a, "new id "); split(a[2], b, ","); xdg = " " b[1] "." }
    xdg != "" && index($0, xdg "get_toplevel(new id ") { split($0, a, "new id "); split(a[2], b, "[)]"); toplevel = b[1]; parent = "" }
    toplevel != "" && index($0, " " toplevel ".set_parent(") { split($0, a, "set_parent[(]"); split(a[2], b, "[)]"); parent = b[1] }
    END { print toplevel, parent }')
  read -r TOPLEVEL PARENT <<<"$found"
}
# The wl_surface that has the client's keyboard (empty if none).
keyboard_on() {
  client_log | awk '
    /ev wl_keyboard@[0-9]+\.enter\(/ { split($0, a, "wl_surface@"); split(a[2], b, ","); on = b[1] }
    /ev wl_keyboard@[0-9]+\.leave\(/ { on = "" }
    END { print on }'
}
has_keyboard() { window_of "$1" && [ "$(keyboard_on)" = "$SURFACE" ]; }
# True when window $1 is stacked above window $2.
above() {
  window_of "$2" || return 1
  local below=$VIEW
  window_of "$1" && [ "$VIEW" -lt "$below" ]
}
# Clicks the first point of window $1's client area (a corner, 4 pixels in) that window $2's frame
# does not cover; false when it covers them all.
click_beside() {
  window_of "$2" || return 1
  local x=$X y=$Y w=$W h=$H px py
  window_of "$1" || return 1
  for px in $((CX + 4)) $((CX + CW - 5)); do
    for py in $((CY + 4)) $((CY + CH - 5)); do
      if [ "$px" -lt "$x" ] || [ "$px" -ge $((x + w)) ] || [ "$py" -lt "$y" ] || [ "$py" -ge $((y + h)) ]; then
        xdotool mousemove "$px" "$py" click 1
        return 0
      fi
    done
  done
  return 1
}
# The output, logical pixels: sets OW OH.
read_output() {
  local size
  size=$(scene | sed -n 's/^\tposition: (0, 0) -> (\([0-9]*\), \([0-9]*\))$/\1 \2/p' | head -n 1)
  [ -n "$size" ] || return 1
  read -r OW OH <<<"$size"
}
within_output() { window_of "$1" && [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + W)) -le "$OW" ] && [ $((Y + H)) -le "$OH" ]; }

# Starts weston with output scale $1 and sets weston_window (its window on the X display).
start_weston() {
  # No key repeat: on a loaded machine a release that reaches the player late would repeat a key
  # of a path typed into the open panel.
  printf '[core]\nidle-time=0\n[shell]\npanel-position=none\n[keyboard]\nrepeat-rate=0\n' >"$scratch/weston.ini"
  weston --config="$scratch/weston.ini" --backend=x11-backend.so --use-pixman --width=1280 --height=800 \
    --scale="$1" --socket=lumvo-test --debug --log="$scratch/weston.log" >/dev/null 2>&1 &
  weston=$!
  export WAYLAND_DISPLAY=lumvo-test
  wait_until 2400 eval 'weston_window=$(xwininfo -root -children 2>/dev/null | awk "/\"Weston Compositor/ { print \$1; exit }"); [ -n "$weston_window" ]' \
    || { echo "weston did not start"; cat "$scratch/weston.log"; exit 1; }
  wait_until 2400 read_output || { echo "weston shows no output"; exit 1; }
  # Only what the checks read: weston-debug's own queries would make most of the log.
  weston-debug proto 2>/dev/null | grep --line-buffered -E \
    'set_app_id|get_xdg_surface|get_toplevel|set_parent|wl_keyboard@[0-9]+\.(enter|leave)|wl_surface@[0-9]+\.(attach|set_buffer_scale)\(' \
    >"$scratch/proto.log" &
  proto=$!
  xdotool windowfocus --sync "$weston_window" >/dev/null 2>&1
}
stop_weston() {
  kill "$proto" "$weston" 2>/dev/null
  wait "$proto" "$weston" 2>/dev/null
  proto=""
  weston=""
}

# Starts the player; false if its window does not appear with the keyboard. Sets painted to the
# time from the start to the first picture the player gave the compositor for it (ms).
start_player() {
  local started
  started=$(date +%s%N)
  set -m
  "$lumvo" >/dev/null 2>"$scratch/player.err" &
  app=$!
  set +m
  if ! wait_until 2400 shown "Lumvo Media Player"; then
    why="its window did not appear"
    kill -0 "$app" 2>/dev/null || why="it ended: $(tail -c 1000 "$scratch/player.err")"
    return 1
  fi
  wait_until 2400 has_keyboard "Lumvo Media Player" \
    || { why="its window did not get the keyboard"; return 1; }
  player=@$SURFACE
  local at
  at=$(client_log | grep -m 1 -F "rq wl_surface@$SURFACE.attach(wl_buffer@" | sed -n 's/^\[\([^]]*\)\].*/\1/p')
  painted=$((($(date -d "$at" +%s%N) - started) / 1000000))
}

# Chooses path in the open panel, as a user does; the title of the window that is to appear then
# (the path for a clip, an alert's for a file that cannot be read) is $2, and it has the keyboard
# when this returns.
choose_in_panel() {
  local path=$1 title=$2
  for _ in 1 2 3; do
    xdotool key --clearmodifiers ctrl+o
    wait_until 2400 has_keyboard "Open" || { why="the open panel did not get the keyboard"; return 1; }
    xdotool type --delay 5 "$path"
    xdotool key Return
    wait_until 2400 shown "$title" && wait_until 2400 has_keyboard "$title" && return 0
    if shown "Open"; then xdotool key Escape; fi
    wait_until 2400 gone "Open"
  done
  why="no window \"$title\" with the keyboard after three tries of the open panel"
  return 1
}

# check_child TITLE: window TITLE is a child of the player, above it, with the keyboard. Where on
# the output it opens is the compositor's choice (weston's is not over its parent).
check_child() {
  local title=$1 player_toplevel
  window_of "$player" || { why="the player is gone"; return 1; }
  toplevel_of "$SURFACE"
  player_toplevel=$TOPLEVEL
  wait_until 2400 shown "$title" || { why="not shown"; return 1; }
  toplevel_of "$SURFACE"
  if [ "$PARENT" != "$player_toplevel" ]; then
    why="a child of '$PARENT', not of the player's $player_toplevel"
  elif ! above "$title" "$player"; then
    why="not above the player"
  elif ! wait_until 2400 has_keyboard "$title"; then
    why="does not have the keyboard"
  else
    return 0
  fi
  return 1
}

# check_alert TITLE HOW: HOW is the key that brings the alert up, or "open:PATH" for a file that
# cannot be read.
check_alert() {
  local title=$1 how=$2 name="alert \"$1\"" why=""
  checks=$((checks + 1))
  if [ "${how%%:*}" = open ]; then
    choose_in_panel "${how#open:}" "$title" || { fail "$name" "no alert"; return; }
  else
    xdotool key --clearmodifiers "$how"
  fi
  if ! check_child "$title"; then
    :
  elif ! click_beside "$player" "$title"; then
    why="covers the whole player"
  elif ! wait_until 2400 has_keyboard "$title"; then
    why="lost the keyboard to a click on the player"
  elif ! above "$title" "$player"; then
    why="fell behind the player"
  else
    xdotool key Return
    if ! wait_until 2400 gone "$title"; then
      why="Return did not dismiss it"
    elif ! wait_until 2400 has_keyboard "$player"; then
      why="the player did not get the keyboard back"
    fi
  fi
  if [ -n "$why" ]; then
    fail "$name" "$why"
    if shown "$title"; then xdotool key Return; fi
    return
  fi
  echo "ok $name"
}

check_panel() {
  local name="open panel" why=""
  checks=$((checks + 1))
  xdotool key --clearmodifiers ctrl+o
  if ! check_child "Open"; then
    :
  elif ! click_beside "$player" "Open"; then
    why="covers the whole player"
  elif ! wait_until 2400 above "Open" "$player"; then
    why="fell behind the player"
  elif ! wait_until 2400 has_keyboard "Open"; then
    why="lost the keyboard to a click on the player"
  fi
  xdotool key Escape
  if ! wait_until 2400 gone "Open"; then
    why=${why:-"Escape did not close it"}
  elif ! wait_until 2400 has_keyboard "$player"; then
    why=${why:-"the player did not get the keyboard back"}
  fi
  if [ -n "$why" ]; then fail "$name" "$why"; return; fi
  echo "ok $name"
}

# Drags the player's window, as weston lets a user drag any window (the Super key held), until its
# frame's top left corner is at the output's.
drag_to_corner() {
  local px py
  # The pointer's first motion into weston's window only brings it in: moved twice, and the drag
  # tried again should weston not have taken it.
  for _ in 1 2 3; do
    window_of "$player" || return 1
    px=$((CX + CW / 2)) py=$((CY + CH / 2))
    xdotool mousemove $((px + 1)) "$py" sleep 0.1 mousemove "$px" "$py" sleep 0.1 keydown Super_L mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
      xdotool mousemove $((px - X * step / 8)) $((py - Y * step / 8)) sleep 0.05
    done
    xdotool mouseup 1 keyup Super_L
    wait_until 200 eval 'window_of "$player" && [ "$X" -eq 0 ] && [ "$Y" -eq 0 ]' && return 0
  done
  return 1
}

# True when the video box has the 1080p clip's proportions (as the window judges them, within
# 0.01, and half a pixel of rounding).
frame_proportional() {
  awk -v w="$CW" -v h="$CH" -v c="$chrome" 'BEGIN { a = (w - 1) / (h - 1 - c) - 1919 / 1079; exit !(a < 0.012 && a > -0.012) }'
}
# True when the player is on the output, in the clip's proportions, and as wide or as high as the
# output: the largest scale that fits.
snap_settled() {
  within_output "$player" && frame_proportional && { [ "$W" -eq "$OW" ] || [ "$H" -eq "$OH" ]; }
}
check_snaps() {
  local name digit width
  # The chrome, what the window has around the video box (Bounds() units), from a snap that fits:
  # at 25 % the box is 479.75 x 269.75, the client lround(479.75) + 1 = 481 wide.
  checks=$((checks + 1))
  name="chrome measured at 25 %"
  xdotool key --clearmodifiers ctrl+1
  if ! wait_until 2400 eval 'window_of "$player" && [ "$CW" -eq 481 ]'; then fail "$name" "width $CW, not 481"; return; fi
  chrome=$(awk -v h="$CH" 'BEGIN { printf "%d", h - 1 - 269.75 + 0.5 }')
  # Qt's decorations around the client area: the scene graph gives no client area for a commit
  # without an opaque region, so the shrink below reckons from the frame.
  local decoration_width=$((W - CW)) decoration_height=$((H - CH))
  echo "ok $name: $chrome"
  checks=$((checks + 1))
  name="window dragged to the output's top left corner"
  if drag_to_corner; then echo "ok $name"; else fail "$name" "frame at $X,$Y"; return; fi
  for digit in 4 6 7; do
    checks=$((checks + 1))
    name="snap ctrl+$digit of a 1080p clip on ${OW} x ${OH}"
    xdotool key --clearmodifiers "ctrl+$digit"
    if wait_until 2400 snap_settled; then
      echo "ok $name: ${W}x${H} at $X,$Y"
    else
      window_of "$player"
      fail "$name" "frame ${W}x${H} at $X,$Y; output ${OW}x${OH}"
    fi
  done
  # Shrinking from the held 400 % starts from the scale shown.
  checks=$((checks + 1))
  name="shrink after a held snap"
  window_of "$player"
  width=$(awk -v w=$((W - decoration_width)) -v h=$((H - decoration_height)) -v c="$chrome" \
    'BEGIN { s = sqrt((w - 1) * (h - 1 - c) / (1919 * 1079)) / 1.25; printf "%d", 1919 * s + 0.5 + 1 }')
  xdotool key minus
  if wait_until 2400 eval 'window_of "$player" && [ $((CW - width)) -le 2 ] && [ $((width - CW)) -le 2 ]'; then
    echo "ok $name: $CW wide"
  else
    fail "$name" "$CW wide, not $width"
  fi
}

# Waits for the player to end; passes NAME if it ended with status 0.
expect_exit_0() {
  local name=$1 status=timeout
  checks=$((checks + 1))
  for _ in $(seq 2400); do
    if ! kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; break; fi
    sleep 0.05
  done
  if [ "$status" != 0 ]; then fail "$name" "exit status $status"; kill -9 "$app" 2>/dev/null; return; fi
  app=""
  echo "ok $name"
}

exec 3<> <(:)
# Room for weston's window at output scale 2 as well (2560 x 1600 pixels for 1280 x 800).
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 120 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
wait_until 2400 eval 'xprop -root >/dev/null 2>&1' || { echo "Xvfb does not answer on $DISPLAY"; exit 1; }

small=$("$fixture" h264-aac.mp4) || exit 1
large=$("$fixture" h264-1080p.mp4) || exit 1
start_weston 1
# Qt's Wayland plugin left out: the player copied beside a qt.conf that gives it no plugins.
mkdir -p "$scratch/without-plugin/plugins"
cp "$lumvo" "$scratch/without-plugin/lumvo"
printf '[Paths]\nPlugins = %s\n' "$scratch/without-plugin/plugins" >"$scratch/without-plugin/qt.conf"
player_binary=$scratch/without-plugin/lumvo
check_message "started with only WAYLAND_DISPLAY and no Wayland plugin" \
  "Qt's Wayland plugin is not installed (Debian package qt6-wayland), and DISPLAY is not set" -u DISPLAY
check_message "started with QT_QPA_PLATFORM=wayland and no Wayland plugin" \
  "Qt's Wayland plugin is not installed (Debian package qt6-wayland)" -u DISPLAY QT_QPA_PLATFORM=wayland
unset player_binary

# Only WAYLAND_DISPLAY from here on: keys reach weston's window through the X display, which the
# player does not see.
x_display=$DISPLAY
unset DISPLAY
xkeys() { DISPLAY=$x_display command xdotool "$@"; }
xdotool() { xkeys "$@"; }

checks=$((checks + 1))
if start_player && echo "ok window shown and drawn: first picture after $painted ms" \
  && choose_in_panel "$small" "$small"; then
  # Played and stopped: the last frame then stays in the box.
  xdotool key space
  xdotool key space
  check_alert "File Information" ctrl+i
  check_alert "Special Keys" ctrl+k
  check_alert "File Error..." "open:$0"
  if choose_in_panel "$large" "$large"; then
    check_snaps
    check_panel
  else
    checks=$((checks + 1)); fail "1080p clip" "did not open"
  fi
  xdotool key --clearmodifiers ctrl+q
  expect_exit_0 "Ctrl+Q"
else
  fail "start" "no player window with the clip open: $why"
fi

# Both variables set, as GNOME and Plasma set them: the window opens on Wayland all the same.
checks=$((checks + 1))
if DISPLAY=$x_display start_player && choose_in_panel "$small" "$small"; then
  echo "ok started with DISPLAY and WAYLAND_DISPLAY: on Wayland, with a clip"
  xdotool key space
  kill -TERM "$app"
  expect_exit_0 "SIGTERM while a clip plays"
else
  fail "started with DISPLAY and WAYLAND_DISPLAY" "no player window on Wayland with the clip open: $why"
fi
stop_weston

# At an output scale of 2 (a 2560 x 1600 screen shown as 1280 x 800): the window's pictures have
# twice its size in pixels, and a snap holds it to the output's size, in the clip's proportions.
DISPLAY=$x_display start_weston 2
checks=$((checks + 1))
name="output scale 2"
if start_player && choose_in_panel "$large" "$large"; then
  xdotool key --clearmodifiers ctrl+4
  window_of "$player"
  if ! client_log | grep -qF "rq wl_surface@$SURFACE.set_buffer_scale(2)"; then
    fail "$name" "the window's pictures are not drawn at scale 2"
  elif ! wait_until 2400 eval 'window_of "$player" && [ "$W" -le "$OW" ] && [ "$H" -le "$OH" ] && frame_proportional && { [ "$W" -eq "$OW" ] || [ "$H" -eq "$OH" ]; }'; then
    fail "$name" "snap to 100 %: frame ${W}x${H}, output ${OW}x${OH}"
  else
    echo "ok $name: output ${OW}x${OH}, 100 % gives ${W}x${H}"
  fi
  xdotool key --clearmodifiers ctrl+q
  expect_exit_0 "Ctrl+Q at output scale 2"
else
  fail "$name" "no player window with the clip open: $why"
fi

[ "$failures" -eq 0 ] && echo "$checks passed, 0 failed" || echo "$((checks - failures)) passed, $failures failed"
exit "$failures"
