#!/usr/bin/env bash
# quarnell-lab told to stop (SIGINT, SIGTERM, SIGHUP) during a flash, while
# it waits for another run's lab state, and losing its X server during a
# flash: the flash stops after the block in flight and is cancelled, the lab
# state is saved, the history records the run as cancelled, no temporary
# file is left. Run under scripts/with-x-server; the lost display comes
# last, as it takes that X server away.
#   stop_signals_test.sh QUARNELL_LAB QUARNELL_CLI FIXTURES
set -uo pipefail
lab=$1 cli=$2 fixtures=$3
work=$(mktemp -d)
child=
cleanup() {
  [ -n "$child" ] && kill -9 "$child" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0 passed=0
fail() {
  echo "FAIL: $*"
  [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err"
  failures=$((failures + 1))
}

head -c $((32 * 32768)) /dev/urandom >"$work/fw.bin"  # 32 blocks of 150 ms on the slow lab

rows() { "$cli" --history "$1" history --json 2>/dev/null; }
# A JSON check on standard input: a Python expression over "d".
holds() { python3 -c "import json,sys; d=json.load(sys.stdin); sys.exit(0 if ($1) else 1)" 2>/dev/null; }
leftovers() { find "$work" -maxdepth 1 -name "$1.*" ! -name "$1.lock" | wc -l; }

# Types the image's path into the dialog, selects every controller and
# presses FLASH!, again until the history shows the flash started (a try
# made before discovery has ended goes nowhere; one made during the flash
# is refused and changes nothing).
start_flash() {
  local history=$1 win=""
  until [ -n "$win" ]; do
    kill -0 "$child" 2>/dev/null || return 1
    win=$(xdotool search --name '^Quarnell Version' 2>/dev/null | head -n1)
    sleep 0.1
  done
  until rows "$history" | holds 'len(d) > 0'; do
    kill -0 "$child" 2>/dev/null || return 1
    xdotool windowactivate --sync "$win" >/dev/null 2>&1
    local height
    height=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^HEIGHT=//p')
    # The path's field: 26 dialog units down of the dialog's 199, at its left.
    xdotool mousemove --window "$win" 30 $((26 * height / 199)) click 1
    xdotool key --delay 50 ctrl+a
    xdotool type --delay 5 "$work/fw.bin"
    # Browse..., Select All (pressed), Select None, the list, Reset, FLASH! (pressed)
    xdotool key --delay 50 Tab Tab space Tab Tab Tab Tab space
    for _ in $(seq 30); do
      rows "$history" | holds 'len(d) > 0' && break
      sleep 0.1
    done
  done
}

# The run's files after a cancelled flash: the state saved with no download
# open and nothing committed, one history row saying why, no temporary file.
check_cancelled() {
  local name=$1 state=$2 history=$3 why=$4
  holds 'all(not c["download_open"] and c["commits"] == 0 for c in d["controllers"])' <"$state" ||
    fail "$name: the lab state was not saved as cancelled: $(cat "$state" 2>/dev/null | tr -d ' \n' | head -c 300)"
  rows "$history" | holds "len(d) == 1 and d[0]['state'] == 'failed' and d[0]['result_text'].startswith('$why')" ||
    fail "$name: the history does not record the run as $why: $(rows "$history" | tr -d '\n' | head -c 600)"
  [ "$(leftovers "$(basename "$state")")" -eq 0 ] || fail "$name: a temporary state file is left"
}

run_lab() {  # the dialog on the slow lab, in the background as $child
  "$lab" "$fixtures/slow_download.json" "$@" 9>&- >/dev/null 2>"$work/err" &
  child=$!
}

# A stop signal during a flash.
for case in INT:130 TERM:143 HUP:129; do
  signal=${case%:*} expected=${case#*:}
  state=$work/$signal.json history=$work/$signal.sqlite
  run_lab --lab-state "$state" --history "$history"
  if ! start_flash "$history"; then
    fail "SIG$signal: quarnell-lab ended before its flash started"
    child=
    continue
  fi
  kill -s "$signal" "$child"
  wait "$child"
  status=$?
  child=
  before=$failures
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit status $status, not $expected"
  grep -q "quarnell-lab: stopped by SIG$signal" "$work/err" || fail "SIG$signal: not said on standard error"
  check_cancelled "SIG$signal" "$state" "$history" "cancelled by SIG$signal:"
  [ "$failures" -eq "$before" ] && passed=$((passed + 1))
done

# A second signal ends the process at once, its temporary state file removed
# and nothing saved. Each block takes two minutes: the first signal is still
# waiting for the block in flight when the second comes.
slow=$work/slower.json
sed 's/"delay_ms": 150/"delay_ms": 120000/' "$fixtures/slow_download.json" >"$slow"
"$lab" "$slow" --lab-state "$work/second.json" --history "$work/second.sqlite" >/dev/null 2>"$work/err" &
child=$!
before=$failures
if start_flash "$work/second.sqlite"; then
  kill -INT "$child"
  until grep -q "a second signal stops at once" "$work/err"; do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  kill -INT "$child"
  wait "$child"
  status=$?
  [ "$status" -eq 130 ] || fail "second signal: exit status $status, not 130"
  [ -e "$work/second.json" ] && fail "second signal: the run went on to save its state"
  [ "$(leftovers second.json)" -eq 0 ] || fail "second signal: a temporary state file is left"
else
  fail "second signal: quarnell-lab ended before its flash started"
fi
child=
[ "$failures" -eq "$before" ] && passed=$((passed + 1))

# A stop signal while another run holds the lab state, with the waiting box
# up, or on the console when no display is named: the wait ends, nothing is
# read or written.
for where in box console; do
  held=$work/held-$where.json
  exec 9>"$held.lock"
  flock 9
  if [ "$where" = box ]; then
    run_lab --lab-state "$held"
    until xwininfo -root -tree | grep -q '"Quarnell"'; do
      kill -0 "$child" 2>/dev/null || break
      sleep 0.1
    done
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$lab" "$fixtures/slow_download.json" \
      --lab-state "$held" 9>&- >/dev/null 2>"$work/err" &
    child=$!
    until grep -q "waiting for another run" "$work/err"; do
      kill -0 "$child" 2>/dev/null || break
      sleep 0.1
    done
  fi
  kill -TERM "$child"
  wait "$child"
  status=$?
  child=
  exec 9>&-
  before=$failures
  [ "$status" -eq 143 ] || fail "waiting for the lab state ($where): exit status $status, not 143"
  grep -q "quarnell-lab: stopped by SIGTERM" "$work/err" || fail "waiting for the lab state ($where): not said on standard error"
  [ -e "$held" ] && fail "waiting for the lab state ($where): the state was written"
  [ "$(leftovers "$(basename "$held")")" -eq 0 ] || fail "waiting for the lab state ($where): a temporary state file is left"
  [ "$failures" -eq "$before" ] && passed=$((passed + 1))
done

# The X server goes away during a flash (killed, as a crashed desktop would).
server=$(pgrep -P "$PPID" -x Xvfb)
state=$work/lost.json history=$work/lost.sqlite
run_lab --lab-state "$state" --history "$history"
before=$failures
if [ -z "$server" ]; then
  fail "display lost: no X server of this test's to take away"
elif start_flash "$history"; then
  kill -9 "$server"
  wait "$child"
  status=$?
  [ "$status" -ne 0 ] || fail "display lost: exit status 0"
  grep -q "quarnell-lab: the display was lost" "$work/err" || fail "display lost: not said on standard error"
  check_cancelled "display lost" "$state" "$history" "cancelled as the display was lost:"
else
  fail "display lost: quarnell-lab ended before its flash started"
fi
child=
[ "$failures" -eq "$before" ] && passed=$((passed + 1))

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
