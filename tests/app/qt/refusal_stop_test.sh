#!/usr/bin/env bash
# quarnell's boxes that refuse to open the dialog (no rights to the devices,
# a history or recording that cannot be written) take a stop signal as the
# dialog does: the first closes the box and the program exits 128+signal,
# saying so on standard error. Run under scripts/with-x-server.
#   refusal_stop_test.sh QUARNELL
set -uo pipefail
host=$1
work=$(mktemp -d)
child=
cleanup() {
  [ -n "$child" ] && kill -9 "$child" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

# A history under /proc cannot be made: without the rights to the devices
# the box says that instead; either box refuses the dialog.
for case in INT:130 TERM:143 HUP:129; do
  signal=${case%:*} expected=${case#*:}
  "$host" --history /proc/quarnell/h.sqlite >/dev/null 2>"$work/err" &
  child=$!
  until xwininfo -root -tree | grep -q '"Quarnell"'; do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$child" 2>/dev/null; then
    echo "FAIL: SIG$signal: quarnell ended before its box was up"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
    child=
    continue
  fi
  kill -s "$signal" "$child"
  wait "$child"
  status=$?
  child=
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: SIG$signal: exit status $status, not $expected"
    failures=$((failures + 1))
  fi
  if ! grep -q "quarnell: stopped by SIG$signal" "$work/err"; then
    echo "FAIL: SIG$signal: not said on standard error"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "passed: a stop signal closes a refusal's box"
exit $((failures > 0))
