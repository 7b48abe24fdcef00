#!/usr/bin/env bash
# The collection, built with ansible-galaxy and installed from its tarball,
# runs its rolling update on three hosts that are this machine
# (ansible_connection: local), each with its own lab file, lab state and
# history: the rollout updates all three, a second run changes nothing, a
# controller flashed outside Ansible since is updated again, check mode
# changes nothing, and a fault on the second host stops the rollout with the
# third untouched and the history showing it. Host 2 sees controller A (with
# an identifier) as host 1 does and controller D (a serial, no identifier) as
# host 3 does: each is updated once, from the first host that sees it. On
# the lab's fabric, host 1 sees controller M through two paths and all three
# hosts see controller S (its state shared through one file): each is
# flashed and reset exactly once, as their lab state counts.
# Only ansible-core's own programs are used; the play recap is read through
# the callback beside this script.
#   rollout_test.sh QUARNELL_CLI REPO
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "$1")
repo=$2

missing=()
for tool in ansible-playbook ansible-doc ansible-galaxy python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import ansible' 2>/dev/null || missing+=("/usr/bin/python3 with the ansible module")
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: missing: ${missing[*]} (scripts/install-deps installs ansible-core)" >&2
  exit 1
fi

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_HOME=$work/home
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export ANSIBLE_CALLBACK_PLUGINS=$here/callback_plugins ANSIBLE_CALLBACKS_ENABLED=rollout_stats
fail=0
say() { echo "$*"; }
bad() { echo "FAIL: $*"; fail=1; }

say "== the collection builds and installs from its tarball"
if ! ansible-galaxy collection build "$repo/ansible/ansible_collections/quarnell/firmware" \
       --output-path "$work/dist" >"$work/build.log" 2>&1; then
  echo "FAIL: ansible-galaxy collection build: $(cat "$work/build.log")"; exit 1
fi
tarball=$(ls "$work"/dist/quarnell-firmware-*.tar.gz)
if ! ansible-galaxy collection install --offline -p "$work/collections" "$tarball" >"$work/install.log" 2>&1; then
  echo "FAIL: ansible-galaxy collection install: $(cat "$work/install.log")"; exit 1
fi
export ANSIBLE_COLLECTIONS_PATH=$work/collections
installed=$work/collections/ansible_collections/quarnell/firmware
[ -f "$installed/meta/runtime.yml" ] || bad "the installed collection has no meta/runtime.yml"
ansible-galaxy collection list quarnell.firmware >"$work/list.log" 2>&1 || bad "ansible-galaxy does not list it"
grep -q "^quarnell.firmware" "$work/list.log" || bad "quarnell.firmware is not listed: $(cat "$work/list.log")"

say "== documentation of the installed collection"
for m in controller_facts controller_firmware firmware_history; do
  ansible-doc "quarnell.firmware.$m" >"$work/doc.out" 2>"$work/doc.err" \
    && grep -q "QUARNELL.FIRMWARE.${m^^}" "$work/doc.out" || bad "ansible-doc $m: $(cat "$work/doc.err")"
done
ansible-doc -t filter quarnell.firmware.fleet_todo >/dev/null 2>"$work/doc.err" || bad "ansible-doc fleet_todo: $(cat "$work/doc.err")"
grep -q "WARNING" "$work/doc.err" && bad "ansible-doc warns: $(cat "$work/doc.err")"

controller() {  # target serial identifier-hex firmware [faults]
  printf '{"target_id": %s, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "%s"%s, "controller": {"firmware": "%s"}%s}' \
    "$1" "$2" "${3:+, \"identifier_hex\": \"$3\"}" "$4" "${5:+, \"faults\": $5}"
}
shared() {  # target serial identifier-hex controller-id [first path: describes the controller]
  printf '{"target_id": %s, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "%s", "identifier_hex": "%s", "controller_id": "%s"%s}' \
    "$1" "$2" "$3" "$4" "${5:+, \"controller\": {\"firmware\": \"QTV FW 1.00\", \"reset_ms\": 1000\}}"
}
lab() {  # file controllers...: every host's lab keeps controller S in the fabric's state
  local file=$1; shift
  local IFS=,
  printf '{"shared_state": "../fabric.json", "ports": [{"port": 0, "buses": [{"devices": [%s]}]}]}\n' "$*" >"$file"
}
setup() {  # commit-fault-on-host-2 (0 or 1)
  rm -rf "$work/h1" "$work/h2" "$work/h3" "$work/fabric.json"*; mkdir -p "$work/h1" "$work/h2" "$work/h3"
  local s_id='50 06 0B 00 00 00 00 0E' m_id='50 06 0B 00 00 00 00 0D'
  local fault=""
  [ "$1" = 1 ] && fault='[{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "sense_key": 4, "asc": "0x44"}]'
  lab "$work/h1/lab.json" "$(controller 0 SN-A '50 06 0B 00 00 00 00 0A' 'QTV FW 1.00')" \
                          "$(shared 1 SN-M "$m_id" M first)" "$(shared 2 SN-M "$m_id" M)" "$(shared 5 SN-S "$s_id" S first)"
  lab "$work/h2/lab.json" "$(controller 0 SN-A '50 06 0B 00 00 00 00 0A' 'QTV FW 1.00')" \
                          "$(controller 1 SN-B '50 06 0B 00 00 00 00 0B' 'QTV FW 1.00' "$fault")" \
                          "$(controller 2 SN-D '' 'QTV FW 1.00')" "$(shared 5 SN-S "$s_id" S first)"
  lab "$work/h3/lab.json" "$(controller 0 SN-C '50 06 0B 00 00 00 00 0C' 'QTV FW 1.00')" \
                          "$(controller 1 SN-D '' 'QTV FW 1.00')" "$(shared 6 SN-S "$s_id" S first)"
  cat >"$work/inventory.yml" <<INV
all:
  hosts:
    h1: {quarnell_lab_file: $work/h1/lab.json, quarnell_lab_state: $work/h1/state.json, quarnell_history: $work/h1/history.sqlite}
    h2: {quarnell_lab_file: $work/h2/lab.json, quarnell_lab_state: $work/h2/state.json, quarnell_history: $work/h2/history.sqlite}
    h3: {quarnell_lab_file: $work/h3/lab.json, quarnell_lab_state: $work/h3/state.json, quarnell_history: $work/h3/history.sqlite}
  vars:
    ansible_connection: local
    quarnell_cli: $cli
INV
}
printf 'QTV FW 2.00' >"$work/fw.bin"; truncate -s 65536 "$work/fw.bin"
printf 'QTV FW 1.50' >"$work/other.bin"; truncate -s 65536 "$work/other.bin"
play() {  # label, extra arguments: the installed collection's playbook; its recap in LABEL.json
  local label=$1; shift
  ROLLOUT_STATS=$work/$label.json ansible-playbook -i "$work/inventory.yml" quarnell.firmware.rolling_update \
    -e firmware_image="$work/fw.bin" -e firmware_wait=5 "$@" >"$work/$label.out" 2>&1
}
with_text=(-e "firmware_text='QTV FW 2.00'")
stat() {  # label host key: that count of the play recap (0 for a host the play never reached)
  python3 - "$work/$1.json" "$2" "$3" <<'PY'
import json, sys
try:
    recap = json.load(open(sys.argv[1]))
except (OSError, ValueError) as e:
    print('no-recap')
    sys.exit(0)
print(recap.get(sys.argv[2], {}).get(sys.argv[3], 0))
PY
}
updates() {  # host: rows of succeeded updates in its history
  "$cli" --json --history "$work/$1/history.sqlite" history | python3 -c \
    "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r['action']=='update' and r['state']=='succeeded'))"
}
counts() {  # state-file id-or-address: "commits resets" of that controller (every path of it alike)
  python3 - "$1" "$2" <<'PY'
import json, sys
try:
    entries = json.load(open(sys.argv[1]))['controllers']
except (OSError, ValueError, KeyError):
    print('no-state'); sys.exit(0)
seen = {'%d %d' % (e['commits'], e['resets']) for e in entries
        if e.get('id') == sys.argv[2] or '%s:%s' % (e.get('port'), e.get('target_id')) == sys.argv[2]}
print(' / '.join(sorted(seen)) or 'none')
PY
}
touched() {  # host: commits and resets its lab state counts
  python3 -c "import json,sys; print(sum(c['commits'] + c['resets'] for c in json.load(open(sys.argv[1]))['controllers']))" \
    "$work/$1/state.json" 2>/dev/null || echo 0
}
why() { echo "$(tail -15 "$work/$1.out")"; }

say "== rollout on three hosts"
setup 0
play first "${with_text[@]}" || bad "the first rollout failed: $(why first)"
for h in h1 h2 h3; do
  [ "$(stat first $h changed)" -ge 1 ] || bad "$h was not changed by the first rollout"
  [ "$(stat first $h failures)" = 0 ] || bad "$h failed"
done
[ "$(updates h1)" = 3 ] || bad "h1's history has $(updates h1) updates, not 3: A, M and S"
[ "$(updates h2)" = 2 ] || bad "h2 updated $(updates h2) controllers, not 2: B and D, with A taken from h1"
[ "$(updates h3)" = 1 ] || bad "h3 updated $(updates h3) controllers, not 1: C, with D taken from h2 and S from h1"
# M, two paths of h1: flashed and reset once, both paths counting it; S,
# seen by the three hosts: flashed and reset once, in the fabric's state.
[ "$(counts "$work/h1/state.json" 0:1)" = "1 1" ] || bad "M through path 1: $(counts "$work/h1/state.json" 0:1), not '1 1'"
[ "$(counts "$work/h1/state.json" 0:2)" = "1 1" ] || bad "M through path 2: $(counts "$work/h1/state.json" 0:2), not '1 1'"
[ "$(counts "$work/fabric.json" S)" = "1 1" ] || bad "S was flashed and reset $(counts "$work/fabric.json" S) times, not '1 1'"
list_s() {  # host: S's firmware text as that host sees it
  "$cli" -q --json --lab-file "$work/$1/lab.json" --lab-state "$work/$1/state.json" list 2>/dev/null | python3 -c \
    "import json,sys; print([c['parameter_text'] for c in json.load(sys.stdin) if c.get('serial')=='SN-S'])"
}
for h in h2 h3; do [ "$(list_s $h)" = "['QTV FW 2.00']" ] || bad "$h sees S as $(list_s $h)"; done

say "== a second run changes nothing"
play second "${with_text[@]}" || bad "the second run failed: $(why second)"
for h in h1 h2 h3; do [ "$(stat second $h changed)" = 0 ] || bad "$h changed on the second run"; done

say "== a controller flashed outside Ansible is updated again"
outside=("$cli" -q --lab-file "$work/h3/lab.json" --lab-state "$work/h3/state.json" --history "$work/h3/history.sqlite")
{ "${outside[@]}" flash "$work/other.bin" --controller 1 && "${outside[@]}" reset --controller 1 --yes; } \
  >"$work/outside.out" 2>&1 || bad "the flash outside Ansible failed: $(cat "$work/outside.out")"
# Without firmware_text the text an image brings is learnt from the history.
play third || bad "the third run failed: $(why third)"
[ "$(stat third h3 changed)" = 1 ] || bad "h3, running other firmware, was not updated again: $(why third)"
for h in h1 h2; do [ "$(stat third $h changed)" = 0 ] || bad "$h changed on the third run"; done
[ "$(updates h3)" = 2 ] || bad "h3's history has $(updates h3) updates, not 2"

say "== check mode changes nothing"
setup 0
play check --check "${with_text[@]}" || bad "the check-mode run failed: $(why check)"
for h in h1 h2 h3; do
  [ "$(touched $h)" = 0 ] || bad "check mode committed or reset a controller on $h"
  [ "$(counts "$work/fabric.json" S)" = "no-state" ] || [ "$(counts "$work/fabric.json" S)" = "0 0" ] \
    || bad "check mode flashed S: $(counts "$work/fabric.json" S)"
  [ "$(updates $h)" = 0 ] || bad "check mode recorded an update on $h"
done

say "== a fault on the second host stops the rollout"
setup 1
play fault "${with_text[@]}" && bad "the rollout with a failing host succeeded"
[ "$(stat fault h1 changed)" -ge 1 ] || bad "h1 was not updated"
[ "$(stat fault h2 failures)" -ge 1 ] || bad "h2 did not fail"
[ "$(stat fault h3 ok)" = 0 ] && [ "$(stat fault h3 changed)" = 0 ] || bad "h3 was touched after h2 failed"
[ "$(touched h3)" = 0 ] || bad "h3's lab was flashed"
failed=$("$cli" --json --history "$work/h2/history.sqlite" history | python3 -c \
  "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r['state']=='failed'))")
[ "$failed" = 1 ] || bad "h2's history shows $failed failed runs, not 1"

[ $fail = 0 ] && say "rollout: 7 scenarios as expected"
exit $fail
