#!/usr/bin/env bash
# The bash completion of quarnell-cli offers the verbs, the options of each
# verb, the diagnostic commands and file names where a file is expected.
set -uo pipefail
source "$1"
fail=0

complete_words() {  # the words offered for the command line "$@" (the last word being completed)
  COMP_WORDS=("$@")
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quarnell_cli quarnell-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {  # expected words, then the command line
  local want=$1; shift
  local got
  got=$(complete_words "$@")
  if [[ " $got " != *" $want "* ]]; then
    echo "FAIL: '$*' offers '$got', not '$want'"
    fail=1
  fi
}
refuse() {  # a word that must not be offered, then the command line
  local word=$1; shift
  local got
  got=$(complete_words "$@")
  if [[ " $got " == *" $word "* ]]; then
    echo "FAIL: '$*' offers '$word'"
    fail=1
  fi
}

[[ $(complete -p quarnell-cli) == *"_quarnell_cli"* ]] || { echo "FAIL: no completion registered"; fail=1; }
expect "flash" quarnell-cli fl
expect "list" quarnell-cli --lab l
expect "snapshot" quarnell-cli sn
expect "reset" quarnell-cli re
refuse "bench-tur" quarnell-cli b
expect "--controller" quarnell-cli flash fw.bin --con
expect "--assume-yes" quarnell-cli reset --controller 1 --as
expect "--lab-file" quarnell-cli --lab-
expect "fc-passthrough" quarnell-cli diag fc-
dir=$(mktemp -d)
touch "$dir/firmware.bin"
expect "$dir/firmware.bin" quarnell-cli flash "$dir/fir"
expect "$dir/firmware.bin" quarnell-cli --lab-file "$dir/f"
rm -rf "$dir"
[ $fail -eq 0 ] && echo "completion: all words as expected"
exit $fail
