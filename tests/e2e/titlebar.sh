#!/usr/bin/env bash
# The integrated title bar in the real window: three caption buttons, and a
# real click on the page's Close ends the program with exit status 0.
#   titlebar.sh [BUILD_DIR [SCRATCH_DIR [SCREENSHOT]]]
source "$(dirname "$0")/common.sh"
shot=${3:-$build/screenshots/titlebar.png}
mkdir -p "$(dirname "$shot")"
"$driver" "$scratch/out" titlebar 2>"$scratch/stderr" &
pid=$!
pids+=($pid)
for _ in $(seq 300); do
  [ -s "$scratch/out/buttons" ] || ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.1
done
skip_if_unbuilt titlebar_install titlebar_appearance
check "the caption mode" "$(cat "$scratch/out/mode" 2>/dev/null)" integrated
check "three caption buttons" "$(cat "$scratch/out/buttons" 2>/dev/null)" 3
if [ -s "$scratch/out/close" ]; then
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Zavo" | head -1)
  import -window root "$shot" 2>/dev/null
  read -r x y < <(python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(round(c["x"] * c["ratio"]), round(c["y"] * c["ratio"]))' "$scratch/out/close")
  xdotool mousemove --window "$window" "$x" "$y" sleep 0.3 click 1
fi
ended=no
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || { ended=yes; break; }
  sleep 0.1
done
check "a click on Close ends the program" "$ended" yes
wait "$pid"
check "its exit status" "$?" 0
exit $((failures > 0))
