#!/usr/bin/env bash
# Two devices through the window's sync_now (the command harness in the
# window's place) and the fake account site: A makes a library with works and
# a PDF and syncs; B, with a fresh empty library, syncs, takes on A's library
# and holds A's works and PDF; B edits, A sees it; both add a work with one DOI
# and the second sync reports it merged, the third does not. list_works is equal
# on both.
#
#   bash tests/e2e/sync_now_two_devices.sh   (programs from $VESK_BUILD_DIR, else ./build)
set -euo pipefail

token=sync-now-token
source "$(dirname "$0")/devices.sh"

for device in A B; do
  mkdir -p "$work/$device/config/org.veskoffice.cite"
  printf '{\n  "accountSite": "%s",\n  "accountToken": "%s"\n}' "$site" "$token" \
    >"$work/$device/config/org.veskoffice.cite/settings.json"
done
# The report of one sync_now of device $1's default library; it must be ok.
sync_now() {
  local out
  out=$(printf 'open_default_library {}\nsync_now {}\n' | as "$1" "$cmd" - | tail -n1)
  echo "$1 synced: $out" >&2
  [[ $out == 'ok {"ok":true,'* ]] || { echo "sync_now of $1 did not go through" >&2; exit 1; }
  echo "$out"
}

# 1. A: two works and a PDF, then a sync; the account had no library.
as A "$core" create-library "$(library A)" >/dev/null
first=$(as A "$core" create-work "$(library A)" '{"title":"First work","DOI":"10.1000/one"}' | tr -d '"')
as A "$core" create-work "$(library A)" '{"title":"Second work"}' >/dev/null
head -c 100000 /dev/urandom >"$work/paper.pdf"
as A "$core" attach-file "$(library A)" "$first" "$work/paper.pdf" >/dev/null
out=$(sync_now A)
[[ $out == *'"adopted":null,"choices":[]}' ]] || { echo "A adopted or was offered something" >&2; exit 1; }
a_id=$(sed -n 's/.*"id": *"\([A-Za-z0-9]*\)".*/\1/p' "$(library A)/library.json")

# 2. B: a fresh, empty library takes on the account's only library.
printf 'open_default_library {}\n' | as B "$cmd" - >/dev/null
out=$(sync_now B)
[[ $out == *"\"adopted\":{\"id\":\"$a_id\","* ]] || { echo "B did not adopt $a_id" >&2; exit 1; }
out=$(sync_now B)  # the adopted copy now downloads under the account's id
blob=$(cd "$(library A)/blobs" && ls)
cmp "$(library A)/blobs/$blob" "$(library B)/blobs/$blob"
diff <(list_works A) <(list_works B)

# 3. B edits, A sees it.
as B "$core" set-work-field "$(library B)" "$first" title '"First work, edited on B"' >/dev/null
sync_now B >/dev/null
sync_now A >/dev/null
list_works A | grep -q 'First work, edited on B' || { echo "A does not see B's edit" >&2; exit 1; }

# 4. Both add a work with one DOI: the second sync merges them.
as A "$core" create-work "$(library A)" '{"title":"Shared find","DOI":"10.1000/same"}' >/dev/null
as B "$core" create-work "$(library B)" '{"title":"Shared find","DOI":"10.1000/SAME"}' >/dev/null
sync_now A >/dev/null
out=$(sync_now B)
[[ $out == *'"merged":[{"kept":'* ]] || { echo "B's sync merged nothing" >&2; exit 1; }
# B's merge went up with B's sync: A takes it on and merges nothing itself.
out=$(sync_now A)
[[ $out == *'"merged":[],'* ]] || { echo "A merged again what B had merged" >&2; exit 1; }
diff <(list_works A) <(list_works B)
echo "two devices agree through sync_now"
