#!/usr/bin/env bash
# Anything on this computer can reach the sign-in listener: a request with an
# error text and a state the page never made must show the mismatch, not the
# text, and nothing may be exchanged.
#   signin_injection.sh [BUILD_DIR [SCRATCH_DIR]]
source "$(dirname "$0")/common.sh"
start_fake_site
E2E_BROWSER=inject timeout 150 "$driver" "$scratch/out" injection 2>"$scratch/stderr"
status=$?
skip_if_unbuilt begin_sign_in await_sign_in
check "the driver ends well" "$status" 0
check "the status line" "$(cat "$scratch/out/status" 2>/dev/null)" \
  "That sign-in did not match the one this app started."
check "the injected text is not shown" "$(grep -c 'Evil' "$scratch/out/dom" 2>/dev/null || true)" 0
check "no request for a token" "$(requests_to /api/token/)" 0
check "still signed out" "$(cat "$scratch/out/who" 2>/dev/null)" "Not signed in on this computer."
exit $((failures > 0))
