#!/usr/bin/env bash
# The library page in the real window: a fresh library with two works made by
# the command harness, then the window on it.
#   page_it.sh PAGE_IT VESK_CITE_CMD SCRATCH
set -euo pipefail
program=$1
harness=$2
scratch=$3
rm -rf "$scratch"
for name in data store home config share state webview; do mkdir -p "$scratch/$name"; done
export VESKCITE_DATA=$scratch/data VESKCITE_STORE=$scratch/store HOME=$scratch/home
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/share XDG_STATE_HOME=$scratch/state
"$harness" - >/dev/null <<'LINES'
open_default_library {}
create_work {"fields":{"type":"book","title":"A Treatise on Bridges"}}
create_work {"fields":{"type":"article-journal","title":"On Canals"}}
LINES
"$program" "$scratch/webview" 2
# The page's process killed: the window loads the page again and answers.
"$program" "$scratch/webview" 2 restart
