#!/usr/bin/env bash
# The bash completion of quarnell-cli offers the verbs, the options of each
# verb, the diagnostic commands, file names where a file is expected (a name
# with a blank as one word), and the controllers' numbers and the devices'
# addresses of the machine the command line names. It runs twice: on its
# own, and under bash-completion's helpers when they are installed.
#   completion_test.sh COMPLETION-FILE PROGRAM-DIRECTORY FIXTURES
set -uo pipefail
completion=$1 programs=$2 fixtures=$3
export PATH="$programs:$PATH"
fail=0

complete_words() {  # COMPREPLY for the command line "$@" (the last word being completed), one a line
  COMP_WORDS=("$@")
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quarnell_cli quarnell-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # a word that must be offered whole, then the command line
  local want=$1; shift
  complete_words "$@" | grep -qxF -- "$want" || { echo "FAIL ($pass): '$*' offers [$(complete_words "$@" | tr '\n' '|')], not '$want'"; fail=1; }
}
refuse() {  # a word that must not be offered, then the command line
  local word=$1; shift
  ! complete_words "$@" | grep -qxF -- "$word" || { echo "FAIL ($pass): '$*' offers '$word'"; fail=1; }
}
count() {  # how many words are offered, then the command line
  local want=$1; shift
  local got
  got=$(complete_words "$@" | grep -c .)
  [ "$got" -eq "$want" ] || { echo "FAIL ($pass): '$*' offers $got words, not $want"; fail=1; }
}

# The completion is clean to shellcheck, as bash code.
if command -v shellcheck >/dev/null; then
  shellcheck -s bash "$completion" || { echo "FAIL: shellcheck finds faults in $completion"; fail=1; }
else
  echo "FAIL: shellcheck is missing (scripts/install-deps)"; fail=1
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/firmware.bin" "$dir/my firmware.bin"
mkdir "$dir/with blank"
cp "$fixtures/slow_download.json" "$dir/with blank/lab.json"
lab=$(quarnell-cli --lab -q list --json 2>/dev/null | grep -c '"number"')
two=$(quarnell-cli --lab-file "$dir/with blank/lab.json" -q list --json 2>/dev/null | grep -c '"number"')
if [ "$lab" -le 2 ] || [ "$two" -ne 2 ]; then echo "FAIL: the labs have $lab and $two controllers"; exit 1; fi

run_cases() {
  [[ $(complete -p quarnell-cli) == *"_quarnell_cli"* ]] || { echo "FAIL ($pass): no completion registered"; fail=1; }
  expect "flash" quarnell-cli fl
  expect "list" quarnell-cli --lab l
  expect "snapshot" quarnell-cli sn
  expect "reset" quarnell-cli re
  refuse "bench-tur" quarnell-cli b
  expect "--controller" quarnell-cli flash fw.bin --con
  expect "--assume-yes" quarnell-cli reset --controller 1 --as
  expect "--lab-file" quarnell-cli --lab-
  expect "fc-passthrough" quarnell-cli diag fc-
  expect "$dir/firmware.bin" quarnell-cli flash "$dir/fir"
  expect "$dir/firmware.bin" quarnell-cli --lab-file "$dir/f"
  # A name with a blank is one word.
  expect "$dir/my firmware.bin" quarnell-cli flash "$dir/my"
  count 1 quarnell-cli update "$dir/my"
  expect "$dir/with blank" quarnell-cli --lab-file "$dir/wi"
  # The controllers of the machine on the line: the lab's, or the lab file's.
  expect "$lab" quarnell-cli --lab flash "$dir/firmware.bin" --controller ""
  count "$lab" quarnell-cli --lab flash "$dir/firmware.bin" --controller ""
  count "$two" quarnell-cli --lab-file "$dir/with\\ blank/lab.json" reset --controller ""
  count "$two" quarnell-cli reset --lab-file "'$dir/with blank/lab.json'" --controller ""
  expect "1,2" quarnell-cli --lab reset --controller 1,
  refuse "1,1" quarnell-cli --lab reset --controller 1,
  count 0 quarnell-cli --lab-file "$dir/no such lab.json" reset --controller ""
  # The devices' addresses, and all.
  expect "1:0:0:0" quarnell-cli --lab diag inquiry --device ""
  # Under bash-completion the words after the colon the shell broke at.
  expect "${after_colon}0:0:1" quarnell-cli --lab diag tur --device 1:
  expect "all" quarnell-cli --lab diag tur --device ""
  refuse "1:0:0:0" quarnell-cli --lab-file "$dir/with blank/lab.json" diag tur --device 1:
}

pass="on its own" after_colon="1:"
# shellcheck source=/dev/null
source "$completion"
run_cases
if [ -r /usr/share/bash-completion/bash_completion ]; then
  pass="with bash-completion" after_colon=""
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # shellcheck source=/dev/null
  source "$completion"
  run_cases
fi
[ $fail -eq 0 ] && echo "completion: all words as expected"
exit $fail
