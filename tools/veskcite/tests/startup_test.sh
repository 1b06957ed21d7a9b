#!/usr/bin/env bash
# The program as a person starts it: service mode without a display, the
# start-up failure path, and the window fitted to small and large screens.
#   startup_test.sh VESKCITE SCRATCH_DIR SCREENSHOT_DIR
set -uo pipefail
program=$1
scratch=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch" "$shots"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_STATE_HOME=$scratch/state LOCALAPPDATA=$scratch/local VESKCITE_DATA=$scratch/libraries
export VESKCITE_STORE=$scratch/store
mkdir -p "$HOME"
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAIL $1: got '$2', wanted '$3'"; failures=$((failures + 1)); fi
}

# WebDriver's opt-in is compiled into veskcite-automation alone.
check "the program a person starts cannot be driven" \
  "$(nm -D "$program" | grep -c webkit_web_context_set_automation_allowed)" 0

env -u DISPLAY -u WAYLAND_DISPLAY "$program" --service &
pid=$!
# Running once it answers on its port, within ten seconds.
for _ in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:23129/v1/styles && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then check "service mode runs without a display" running running
else check "service mode runs without a display" exited running; fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# Only the exact word selects the service; any other argument starts the
# window, which carries the program's mark as its icon.
for args in --SERVICE --service=1 "$scratch/paper.bib"; do
  shown=$("$root/scripts/under-xvfb" bash -c '
    "$1" "$2" & pid=$!
    id=$(timeout 30 xdotool search --sync --name "^Zavo" | head -1)
    [ -n "$id" ] && echo shown && xprop -id "$id" _NET_WM_ICON | head -1
    kill $pid' shown "$program" "$args")
  check "$args starts the window" "$(head -1 <<<"$shown")" shown
done
check "the window has a 16x16 icon" "$(sed -n 2p <<<"$shown" | tr -s ' \t' ' ')" \
  "_NET_WM_ICON(CARDINAL) = Icon (16 x 16):"

env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$scratch/err"
check "no display ends with 101" "$?" 101

# The window's inner size on a screen with no window manager (no frame).
fitted() {
  local screen=$1 shot=$2
  VESK_NO_WM=1 "$root/scripts/under-xvfb" --screen "$screen" bash -c '
    "$1" & pid=$!
    id=$(timeout 30 xdotool search --sync --name "^Zavo" | head -1)
    # The first paint may come late on a busy machine: a screen of one colour is not it yet.
    for _ in $(seq 30); do
      import -window root "$2" 2>/dev/null
      [ "$(identify -format %k "$2" 2>/dev/null)" -gt 1 ] 2>/dev/null && break
      sleep 0.5
    done
    # The window is fitted when first mapped: its geometry once two reads agree.
    last=
    for _ in $(seq 20); do
      now=$(xdotool getwindowgeometry "$id" | tr -d " " | grep -E "^(Position|Geometry)" | cut -d: -f2 | cut -d"(" -f1 | paste -sd" ")
      [ -n "$now" ] && [ "$now" = "$last" ] && break
      last=$now
      sleep 0.5
    done
    echo "$now"
    kill $pid' fitted "$program" "$shot"
}
check "a 1000x700 screen fits the window at its origin" "$(fitted 1000x700 "$shots/window-1000x700.png")" "0,0 1000x700"
check "a 1920x1080 screen keeps 1280x820" "$(fitted 1920x1080 "$shots/window-1920x1080.png" | cut -d' ' -f2)" "1280x820"

# The window serves word processors on 23129 itself; when another copy holds
# the port, it starts all the same and says nothing about it.
in_window() {
  "$root/scripts/under-xvfb" bash -c '
    "$1" 2>"$2" & pid=$!
    timeout 30 xdotool search --sync --name "^Zavo" >/dev/null && echo shown
    curl -sS --max-time 5 http://127.0.0.1:23129/v1/styles | jq ".styles|length"
    kill $pid' in_window "$program" "$scratch/window-err"
}
check "the window serves the styles on 23129" "$(in_window | paste -sd' ')" "shown 32"
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --service &
pid=$!
for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:23129/v1/styles && break; sleep 0.2; done
check "a window beside a service still opens" "$(in_window | paste -sd' ')" "shown 32"
check "the taken port is not reported" "$(grep -c 23129 "$scratch/window-err")" 0
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

exit $((failures > 0))
