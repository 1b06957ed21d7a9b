# Shared by the two-device scripts: the programs from $VESK_BUILD_DIR (else
# ./build), a scratch folder removed at exit, the fake account site that takes
# $token, and commands run as device A or B.
#   token=T; source devices.sh
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VESK_BUILD_DIR:-$here/build}
fake=$build/libs/account/fake-account-server
core=$build/tools/vesk-core/vesk-core
cmd=$build/tools/vesk-cite-cmd/vesk-cite-cmd
# Stops the script unless every program named is built.
need() {
  local program
  for program in "$@"; do
    [[ -x $program ]] || { echo "missing $program (build first)" >&2; exit 2; }
  done
}
need "$fake" "$core" "$cmd"

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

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
list_works() {
  printf 'open_default_library {}\nlist_works {}\n' | as "$1" "$cmd" - | tail -n1
}
