#!/usr/bin/env bash
# Two devices of one library through the fake account site: A adds works and a
# PDF and syncs; B (a folder holding a copy of A's library.json, with its own
# device store) syncs and gets both; B edits, A syncs and sees the edit. The
# two list_works answers must be equal and the PDF's bytes identical.
#
#   bash tests/e2e/two_devices.sh      (programs from $VESK_BUILD_DIR, else ./build)
set -euo pipefail

token=two-devices-token
source "$(dirname "$0")/devices.sh"
probe=$build/libs/sync/vesk-sync-probe
need "$probe"

sync_as() {
  local out
  out=$(as "$1" "$probe" "$(library "$1")" --site "$site" --token "$token")
  echo "$1 synced: $out"
  [[ $out == *'"message":null'* ]] || { echo "sync of $1 did not go through" >&2; exit 1; }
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
