#!/usr/bin/env bash
# The account panel in the real window, signed out: the shell modules draw
# it, mount the name switch and fill About from the backend.
#   panel.sh [BUILD_DIR [SCRATCH_DIR [SCREENSHOT]]]
source "$(dirname "$0")/common.sh"
shot=${3:-$build/screenshots/account-panel.png}
mkdir -p "$(dirname "$shot")"
"$driver" "$scratch/out" panel 2>"$scratch/stderr" &
pid=$!
pids+=($pid)
for _ in $(seq 300); do
  [ -s "$scratch/out/ready" ] || ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
import -window root "$shot" 2>/dev/null
check "the panel's line" "$(cat "$scratch/out/who" 2>/dev/null)" "Not signed in on this computer."
check "the button's label" "$(cat "$scratch/out/avatar" 2>/dev/null)" "Sign in"
check "About names the program" "$(cut -d' ' -f1 "$scratch/out/about" 2>/dev/null)" Zavo
check "the name switch is mounted" "$(cat "$scratch/out/switch" 2>/dev/null)" " Put my name in documents I save"
exit $((failures > 0))
