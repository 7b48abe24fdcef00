#!/usr/bin/env bash
# A second quarnell-lab on a lab state that another run holds puts up a box
# that says it waits (not a silent wait with no window), and opens its
# dialog once that run has ended. Run under scripts/with-x-server.
#   second_instance_test.sh QUARNELL_LAB
set -uo pipefail
lab=$1
work=$(mktemp -d)
cleanup() {
  [ -n "${second:-}" ] && kill "$second" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/err" 2>/dev/null
  exit 1
}

# The first run: this shell holds the state's lock as a run does.
exec 9>"$work/state.json.lock"
flock 9 || fail "cannot take the lock"
"$lab" --lab-state "$work/state.json" --screenshot "$work/dialog.png" 9>&- 2>"$work/err" &
second=$!

# The box is a window of its own, captioned "Quarnell".
until xwininfo -root -tree | grep -q '"Quarnell"'; do
  kill -0 "$second" 2>/dev/null || fail "quarnell-lab ended without a box"
  sleep 0.1
done
grep -q "waiting for another run that uses the lab state" "$work/err" || fail "no word on standard error"
[ -e "$work/dialog.png" ] && fail "the dialog opened while the state was held"

exec 9>&-  # the first run ends
wait "$second"
status=$?
second=
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/dialog.png" ] || fail "the dialog did not open after the wait"
echo "1 passed, 0 failed"
