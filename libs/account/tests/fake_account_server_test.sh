#!/bin/sh
# The standalone fake prints its port, answers on 127.0.0.1 and records the
# request in its state folder.
set -eu
server=$1
state=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$state"' EXIT
"$server" --port 0 --state "$state" --lifetime 30 >"$state/port" &
pid=$!
for _ in $(seq 50); do [ -s "$state/port" ] && break; sleep 0.1; done
port=$(cat "$state/port")
body=$(python3 -c 'import sys, urllib.request as u
try: u.build_opener(u.ProxyHandler({})).open(sys.argv[1])
except u.HTTPError as e: print(e.read().decode())' "http://127.0.0.1:$port/api/whoami/")
[ "$body" = '{"error":"Not signed in."}' ] || { echo "unexpected answer: $body"; exit 1; }
grep -q '"path":"/api/whoami/"' "$state/requests.jsonl"
