# Shared by the end-to-end scripts: a scratch home, the fake account site and
# the fake browser, and the test program.
#   source common.sh BUILD_DIR SCRATCH_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
scratch=${2:-$build/tests/e2e/$(basename "$0" .sh)-scratch}
driver=$build/tests/e2e/shell_e2e
fake_server=$build/libs/account/fake-account-server
for program in "$driver" "$fake_server"; do
  [ -x "$program" ] || { echo "FAIL $program is not built"; exit 1; }
done
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/fake" "$scratch/out"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_STATE_HOME=$scratch/state LOCALAPPDATA=$scratch/local VESKCITE_DATA=$scratch/libraries
export VESKCITE_STORE=$scratch/store
export PATH=$here/fake-browser:$PATH E2E_BROWSER_LOG=$scratch/browser.log
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
settings=$XDG_CONFIG_HOME/org.veskoffice.cite/settings.json
failures=0
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT

check() {
  if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAIL $1: got '$2', wanted '$3'"; failures=$((failures + 1)); fi
}

# Starts the fake account site and points the settings at it.
start_fake_site() {
  "$fake_server" --port 0 --state "$scratch/fake" --lifetime 300 >"$scratch/fake/port" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/fake/port" ] && break; sleep 0.1; done
  site=http://127.0.0.1:$(cat "$scratch/fake/port")
  mkdir -p "$(dirname "$settings")"
  printf '{\n  "accountSite": "%s"\n}' "$site" >"$settings"
}

# Exits 77 (skipped) when the page met a command this build does not have yet.
skip_if_unbuilt() {
  local name
  for name in "$@"; do
    if grep -q "^$name	err $name is not available in this build" "$scratch/out/replies.log" 2>/dev/null; then
      echo "SKIP $name is not built yet"
      exit 77
    fi
  done
}

# How many requests the fake site had for a path (0 when it had none at all).
requests_to() {
  local log=$scratch/fake/requests.jsonl
  if [ -f "$log" ]; then grep -c "\"path\":\"$1\"" "$log"; else echo 0; fi
}
