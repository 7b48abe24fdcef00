#!/usr/bin/env bash
# The collection's rolling update on three hosts that are this machine
# (ansible_connection: local), each with its own lab file, lab state and
# history: the rollout updates all three, a second run changes nothing, check
# mode changes nothing, and a fault on the second host stops the rollout with
# the third untouched and the history showing it. Host 2 sees controller A
# through a path of its own as well: A is updated once, from host 1.
#   rollout_test.sh QUARNELL_CLI REPO
set -uo pipefail
cli=$(realpath "$1")
repo=$2
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export ANSIBLE_COLLECTIONS_PATH=$repo/ansible ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_LOAD_CALLBACK_PLUGINS=1
export ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
playbook=$repo/ansible/ansible_collections/quarnell/firmware/playbooks/rolling_update.yml
fail=0
say() { echo "$*"; }
bad() { echo "FAIL: $*"; fail=1; }

controller() {  # target serial identifier-hex firmware [faults]
  printf '{"target_id": %s, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "%s", "identifier_hex": "%s", "controller": {"firmware": "%s"}%s}' \
    "$1" "$2" "$3" "$4" "${5:+, \"faults\": $5}"
}
lab() {  # file controllers...
  local file=$1; shift
  local IFS=,
  printf '{"ports": [{"port": 0, "buses": [{"devices": [%s]}]}]}\n' "$*" >"$file"
}
setup() {  # commit-fault-on-host-2 (0 or 1)
  rm -rf "$work/h1" "$work/h2" "$work/h3"; mkdir -p "$work/h1" "$work/h2" "$work/h3" "$work/tmp"
  local fault=""
  [ "$1" = 1 ] && fault='[{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "sense_key": 4, "asc": "0x44"}]'
  lab "$work/h1/lab.json" "$(controller 0 SN-A '50 06 0B 00 00 00 00 0A' 'QTV FW 1.00')"
  lab "$work/h2/lab.json" "$(controller 0 SN-A '50 06 0B 00 00 00 00 0A' 'QTV FW 1.00')" \
                          "$(controller 1 SN-B '50 06 0B 00 00 00 00 0B' 'QTV FW 1.00' "$fault")"
  lab "$work/h3/lab.json" "$(controller 0 SN-C '50 06 0B 00 00 00 00 0C' 'QTV FW 1.00')"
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
play() {  # label, extra arguments
  local label=$1; shift
  ansible-playbook -i "$work/inventory.yml" "$playbook" -e firmware_image="$work/fw.bin" \
    -e "firmware_text='QTV FW 2.00'" -e firmware_wait=5 "$@" >"$work/$label.json" 2>"$work/$label.err"
}
stat() {  # label host key
  python3 -c "import json,sys; s=json.load(open(sys.argv[1]))['stats']; print(s.get(sys.argv[2], {}).get(sys.argv[3], 0))" \
    "$work/$1.json" "$2" "$3"
}
updates() {  # host: rows of succeeded updates in its history
  "$cli" --json --history "$work/$1/history.sqlite" history | python3 -c \
    "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r['action']=='update' and r['state']=='succeeded'))"
}

say "== module documentation"
for m in controller_facts controller_firmware firmware_history; do
  ansible-doc -t module "quarnell.firmware.$m" >/dev/null 2>"$work/doc.err" || bad "ansible-doc $m: $(cat "$work/doc.err")"
done

say "== rollout on three hosts"
setup 0
play first || bad "the first rollout failed: $(tail -5 "$work/first.err")"
for h in h1 h2 h3; do
  [ "$(stat first $h changed)" -ge 1 ] || bad "$h was not changed by the first rollout"
  [ "$(stat first $h failures)" = 0 ] || bad "$h failed"
done
[ "$(updates h1)" = 1 ] || bad "h1's history has $(updates h1) updates, not 1"
[ "$(updates h2)" = 1 ] || bad "h2 updated $(updates h2) controllers: controller A must be taken once, from h1"
[ "$(updates h3)" = 1 ] || bad "h3's history has $(updates h3) updates"

say "== a second run changes nothing"
play second || bad "the second run failed"
for h in h1 h2 h3; do [ "$(stat second $h changed)" = 0 ] || bad "$h changed on the second run"; done

say "== check mode changes nothing"
setup 0
play check --check || bad "the check-mode run failed: $(tail -5 "$work/check.err")"
for h in h1 h2 h3; do
  touched=$(python3 -c "import json,sys; print(sum(c['commits'] + c['resets'] for c in json.load(open(sys.argv[1]))['controllers']))" \
    "$work/$h/state.json" 2>/dev/null || echo 0)
  [ "$touched" = 0 ] || bad "check mode committed or reset a controller on $h"
  [ "$(updates $h)" = 0 ] || bad "check mode recorded an update on $h"
done

say "== a fault on the second host stops the rollout"
setup 1
play fault && bad "the rollout with a failing host succeeded"
[ "$(stat fault h1 changed)" -ge 1 ] || bad "h1 was not updated"
[ "$(stat fault h2 failures)" -ge 1 ] || bad "h2 did not fail"
[ "$(stat fault h3 ok)" = 0 ] && [ "$(stat fault h3 changed)" = 0 ] || bad "h3 was touched after h2 failed"
h3touched=$(python3 -c "import json,sys; print(sum(c['commits'] + c['resets'] for c in json.load(open(sys.argv[1]))['controllers']))" \
  "$work/h3/state.json" 2>/dev/null || echo 0)
[ "$h3touched" = 0 ] || bad "h3's lab was flashed"
failed=$("$cli" --json --history "$work/h2/history.sqlite" history | python3 -c \
  "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r['state']=='failed'))")
[ "$failed" = 1 ] || bad "h2's history shows $failed failed runs, not 1"

[ $fail = 0 ] && say "rollout: 4 scenarios as expected"
exit $fail
