#!/usr/bin/env bash
# Runs the bridge test twice on one storage folder: the second start must find
# what the first kept.
set -euo pipefail
program=$1
data=$2
rm -rf "$data"
"$program" "$data" first
"$program" "$data" second
