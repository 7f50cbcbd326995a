#!/usr/bin/env bash
# The Debian package as apt would install it, built by CPack from an already built tree into a
# temporary folder: the files it installs and nothing else, its control fields with the Depends
# that dpkg-shlibdeps computed and Qt's Wayland plugin recommended, a desktop entry that validates and starts the packaged program,
# icons of the sizes their folders name, a manual page man reads without warnings, and the
# packaged program's window carrying the icon. Installs nothing on this machine.
#   package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
xvfb="" app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
pass() { echo "ok $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }

# The package.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  fail "cpack builds the package" "$(tail -n 20 "$work/cpack.log")"
  finish
fi
deb="$work/out/lumvo_${version}_${arch}.deb"
if [ -f "$deb" ]; then pass "cpack builds lumvo_${version}_${arch}.deb"; else
  fail "cpack builds lumvo_${version}_${arch}.deb" "found: $(ls "$work/out")"
  finish
fi

# Exactly these files, under /usr, the program executable by everyone, all owned by root.
expected="./usr/bin/lumvo
./usr/share/applications/lumvo.desktop
./usr/share/icons/hicolor/128x128/apps/lumvo.png
./usr/share/icons/hicolor/16x16/apps/lumvo.png
./usr/share/icons/hicolor/256x256/apps/lumvo.png
./usr/share/icons/hicolor/32x32/apps/lumvo.png
./usr/share/icons/hicolor/48x48/apps/lumvo.png
./usr/share/icons/hicolor/scalable/apps/lumvo.svg
./usr/share/man/man1/lumvo.1.gz"
dpkg-deb -c "$deb" >"$work/contents"
files=$(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort)
if [ "$files" = "$expected" ]; then pass "the package installs its nine files"; else
  fail "the package installs its nine files" "$(diff <(echo "$expected") <(echo "$files") | grep '^[<>]')"
fi
program=$(awk '$6 == "./usr/bin/lumvo" {print $1, $2}' "$work/contents")
others=$(awk '$2 != "root/root" {print $6}' "$work/contents")
if [ "$program" = "-rwxr-xr-x root/root" ] && [ -z "$others" ]; then pass "modes and owners"; else
  fail "modes and owners" "lumvo: '$program'; not root's: $others"
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
problems=""
[ "$(field Package)" = lumvo ] || problems+=" Package='$(field Package)'"
[ "$(field Version)" = "$version" ] || problems+=" Version='$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || problems+=" Architecture='$(field Architecture)'"
[ "$(field Section)" = video ] || problems+=" Section='$(field Section)'"
[ -n "$(field Maintainer)" ] || problems+=" no Maintainer"
description=$(field Description)
[ "$(echo "$description" | wc -l)" -ge 2 ] && [ -n "$(echo "$description" | head -n 1)" ] ||
  problems+=" Description lacks a summary line and a long description"
depends=$(field Depends)
names=" $(echo "$depends" | tr ',' '\n' | awk '{print $1}' | tr '\n' ' ')"
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libavformat59 libavcodec59 \
               libswscale6 libswresample4 libavutil57 libsdl2-2.0-0; do
  [[ "$names" == *" $library "* ]] || problems+=" Depends lacks $library"
done
# Qt's Wayland plugin, for a native window on a Wayland session.
[ "$(field Recommends)" = qt6-wayland ] || problems+=" Recommends='$(field Recommends)', not qt6-wayland"
if [ -z "$problems" ]; then pass "control fields (Depends: $depends; Recommends: $(field Recommends))"; else
  fail "control fields" "$problems"
fi

# What the package installs, unpacked.
root="$work/root"
dpkg-deb -x "$deb" "$root"

entry="$root/usr/share/applications/lumvo.desktop"
problems=$(desktop-file-validate "$entry" 2>&1)
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Name)" = "Lumvo Media Player" ] || problems+=" Name='$(key Name)'"
[ "$(key Exec)" = lumvo ] || problems+=" Exec='$(key Exec)' (the program takes no file argument)"
[ "$(key Icon)" = lumvo ] || problems+=" Icon='$(key Icon)'"
[ "$(key Terminal)" = false ] || problems+=" Terminal='$(key Terminal)'"
[ "$(key Categories)" = "AudioVideo;Video;Player;" ] || problems+=" Categories='$(key Categories)'"
grep -q '^MimeType' "$entry" && problems+=" declares MIME types the program cannot open"
command=$(key Exec)
[ -x "$root/usr/bin/${command%% *}" ] || problems+=" Exec names no program in /usr/bin"
if [ -z "$problems" ]; then pass "desktop entry"; else fail "desktop entry" "$problems"; fi

problems=""
for size in 16 32 48 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/lumvo.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," ||
    problems+=" ${size}x${size}: $(file -b "$png")"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/lumvo.svg" || problems+=" the SVG is no SVG"
if [ -z "$problems" ]; then pass "icons"; else fail "icons" "$problems"; fi

page="$root/usr/share/man/man1/lumvo.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/man.txt")
problems=""
[ -z "$warnings" ] || problems+=" warnings: $warnings"
for heading in NAME SYNOPSIS DESCRIPTION KEYS MENUS FILES ENVIRONMENT; do
  grep -q "^$heading\$" "$work/man.txt" || problems+=" no $heading section"
done
for text in "takes no arguments" "Constrain Proportions" "Show Special Keys" "Ctrl+Q"; do
  grep -q "$text" "$work/man.txt" || problems+=" no '$text'"
done
if [ -z "$problems" ]; then pass "manual page"; else fail "manual page" "$problems"; fi

# The packaged program on a real X display: its window carries the icon.
# The waits below only bound a failure: a busy machine (the first run of the suite makes its
# clips meanwhile) can take many seconds to start a display and a program.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
if read -r -t 120 -u 3 display; then
  # No session bus, as in the other desktop tests: without an address libdbus (through SDL)
  # would autolaunch one from the player, which under a full parallel suite could end it.
  DISPLAY=":$display" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lumvo-test-bus \
    "$root/usr/bin/lumvo" >"$work/lumvo-said" 2>&1 &
  app=$!
  window=""
  for _ in $(seq 2400); do
    window=$(DISPLAY=":$display" xdotool search --all --onlyvisible --pid "$app" --name '^Lumvo Media Player$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$window" ]; then
    if kill -0 "$app" 2>/dev/null; then why="still running"; else wait "$app"; why="exit status $?"; fi
    fail "window icon" "the packaged lumvo showed no window ($why): $(tail -c 2000 "$work/lumvo-said")"
  else
    icon=$(DISPLAY=":$display" xprop -len 8 -id "$window" _NET_WM_ICON)
    if echo "$icon" | grep -q 'Icon (256 x 256)'; then pass "window icon"; else
      fail "window icon" "_NET_WM_ICON: $icon"
    fi
  fi
else
  fail "window icon" "Xvfb did not start"
fi

finish
