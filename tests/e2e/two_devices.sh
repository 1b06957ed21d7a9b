#!/usr/bin/env bash
# Two devices of one library through the fake account site: A adds works and a
# PDF and syncs; B (a folder holding a copy of A's library.json, with its own
# device store) syncs and gets both; B edits, A syncs and sees the edit. The
# two list_works answers must be equal and the PDF's bytes identical.
#
#   bash tests/e2e/two_devices.sh      (programs from $VESK_BUILD_DIR, else ./build)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${VESK_BUILD_DIR:-$here/build}
fake=$build/libs/account/fake-account-server
probe=$build/libs/sync/vesk-sync-probe
core=$build/tools/vesk-core/vesk-core
cmd=$build/tools/vesk-cite-cmd/vesk-cite-cmd
for program in "$fake" "$probe" "$core" "$cmd"; do
  [[ -x $program ]] || { echo "missing $program (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

token=two-devices-token
mkdir -p "$work/fake"
"$fake" --port 0 --state "$work/fake" --token "$token" --lifetime 120 >"$work/port" &
fake_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
site="http://127.0.0.1:$(head -n1 "$work/port")"

# Runs a command as device $1 (A or B): its own data folder and device store.
as() {
  local device=$1
  shift
  env VESKCITE_DATA="$work/$device/data" VESKCITE_STORE="$work/$device/store" \
    HOME="$work/$device/home" XDG_CONFIG_HOME="$work/$device/config" \
    XDG_DATA_HOME="$work/$device/xdg-data" XDG_STATE_HOME="$work/$device/xdg-state" \
    LOCALAPPDATA="$work/$device/local" "$@"
}
library() { echo "$work/$1/data/Default.vkct"; }
sync_as() {
  local out
  out=$(as "$1" "$probe" "$(library "$1")" --site "$site" --token "$token")
  echo "$1 synced: $out"
  [[ $out == *'"message":null'* ]] || { echo "sync of $1 did not go through" >&2; exit 1; }
}
list_works() {
  printf 'open_default_library {}\nlist_works {}\n' | as "$1" "$cmd" - | tail -n1
}

# 1. A: two works and a PDF, then a sync.
as A "$core" create-library "$(library A)" >/dev/null
first=$(as A "$core" create-work "$(library A)" '{"title":"First work","DOI":"10.1000/one"}' | tr -d '"')
as A "$core" create-work "$(library A)" '{"title":"Second work"}' >/dev/null
head -c 200000 /dev/urandom >"$work/paper.pdf"
as A "$core" attach-file "$(library A)" "$first" "$work/paper.pdf" >/dev/null
sync_as A

# 2. B: a copy of library.json only, then a sync brings both.
mkdir -p "$(library B)"
cp "$(library A)/library.json" "$(library B)/"
sync_as B

blob=$(cd "$(library A)/blobs" && ls)
cmp "$(library A)/blobs/$blob" "$(library B)/blobs/$blob"
diff <(list_works A) <(list_works B)

# 3. B edits and syncs; A syncs and sees the edit.
as B "$core" set-favourite "$(library B)" "$first" true >/dev/null
as B "$core" set-work-field "$(library B)" "$first" title '"First work, edited on B"' >/dev/null
sync_as B
sync_as A
list_works A | grep -q 'First work, edited on B' || { echo "A does not see B's edit" >&2; exit 1; }
diff <(list_works A) <(list_works B)
cmp "$(library A)/blobs/$blob" "$(library B)/blobs/$blob"
echo "two devices agree"
