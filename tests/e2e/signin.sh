#!/usr/bin/env bash
# Signing in end to end: the panel's button, the system browser (fake) that
# follows the site's redirect to the loopback listener, the token exchange,
# and the panel's line. The token is then searched for everywhere the page
# could have seen it.
#   signin.sh [BUILD_DIR [SCRATCH_DIR]]
source "$(dirname "$0")/common.sh"
start_fake_site
E2E_BROWSER=follow timeout 150 "$driver" "$scratch/out" signin 2>"$scratch/stderr"
status=$?
skip_if_unbuilt begin_sign_in await_sign_in account_exchange
check "the driver ends well" "$status" 0
check "the panel's line" "$(cat "$scratch/out/who" 2>/dev/null)" "Signed in as Person on this computer."
check "the status line" "$(cat "$scratch/out/status" 2>/dev/null)" "Signed in on this computer."
check "one token exchange" "$(requests_to /api/token/)" 1
token=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("accountToken", ""))' "$settings" 2>/dev/null)
if [ -z "$token" ]; then
  check "settings.json holds the token" "none" "a token"
else
  for place in out/dom out/storage out/cookie out/replies.log stderr browser.log; do
    check "no token in $place" "$(grep -cF -- "$token" "$scratch/$place" 2>/dev/null || true)" 0
  done
fi
state=$(python3 -c 'import json, sys; print(sorted(json.load(open(sys.argv[1]))["accountState"]))' "$settings" 2>/dev/null)
check "accountState holds only the name, the username and the time" "$state" "['at', 'name', 'username']"
exit $((failures > 0))
