#!/bin/sh
# settings-probe against a configuration folder of its own: the file it writes
# is the owner's alone, pretty JSON without a final line feed, and the window's
# allow-list holds.
set -eu
probe=$1
XDG_CONFIG_HOME=$(mktemp -d)
HOME=$XDG_CONFIG_HOME/home
export XDG_CONFIG_HOME HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
file=$XDG_CONFIG_HOME/org.veskoffice.cite/settings.json

fail() { echo "FAIL: $*" >&2; exit 1; }

umask 022
"$probe" set uiTheme '"dark"'
[ "$(stat -c %a "$file")" = 600 ] || fail "settings.json mode is $(stat -c %a "$file")"
[ "$(stat -c %a "$(dirname "$file")")" = 700 ] || fail "folder mode is $(stat -c %a "$(dirname "$file")")"
printf '{\n  "uiTheme": "dark"\n}' | cmp -s - "$file" || fail "content: $(cat "$file")"

[ "$("$probe" window-get uiTheme)" = '"dark"' ] || fail "window-get uiTheme"
"$probe" set accountToken '"secret"'
if "$probe" window-get accountToken 2>"$XDG_CONFIG_HOME/err"; then fail "window read the token"; fi
[ "$(cat "$XDG_CONFIG_HOME/err")" = "That setting is not available to the window." ] ||
  fail "refusal: $(cat "$XDG_CONFIG_HOME/err")"
"$probe" forget-account
[ "$("$probe" get accountToken)" = null ] || fail "the token survived forget-account"
[ "$("$probe" get uiTheme)" = '"dark"' ] || fail "forget-account took uiTheme"
echo ok
