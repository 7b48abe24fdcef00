#!/usr/bin/env zsh
# The zsh completion of quarnell-cli, in an interactive zsh on a terminal
# (zpty) with the completion system loaded: Tab on a command line, and the
# words the completion offered for it, caught where it hands them to zsh.
#   zsh_completion_test.zsh COMPLETION-DIRECTORY PROGRAM-DIRECTORY FIXTURES
emulate -L zsh
setopt err_return no_unset pipe_fail
completion=$1 programs=$2 fixtures=$3
zmodload zsh/zpty
path=($programs $path)
export PATH
scratch=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
fail=0

zpty shell zsh -f -i
# A completion system with this completion first in its path, whose compadd
# prints what it is given, one "<offered>WORD" a line, and inserts nothing.
zpty -w shell "PS1='' PROMPT='' RPROMPT=''; unsetopt zle_bracketed_paste 2>/dev/null; path=(${(q)programs} \$path)"
zpty -w shell "fpath=(${(q)completion} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)scratch}/zcompdump"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -A hits "$@"
  local w; for w in $hits; do print -r -- "<offered>$IPREFIX$w"; done
  builtin compadd "$@"
}'
zpty -w shell 'complete-and-say() { _main_complete; compstate[insert]=; compstate[list]=; print -r -- "<done>" }'
zpty -w shell "zle -C complete-and-say complete-word complete-and-say; bindkey '^I' complete-and-say"
zpty -w shell "print -r -- '<ready>'"
while zpty -r shell line; do [[ $line == *'<ready>'* && $line != *print* ]] && break; done

offered() {  # the words offered for the command line $1 (Tab at its end), one a line
  local line
  zpty -w -n shell "$1"$'\t'
  while zpty -r shell line; do
    [[ $line == *'<done>'* ]] && break
    line=${line//[$'\r\n']/}
    [[ $line == *'<offered>'* ]] && print -r -- ${line##*<offered>}
  done
  zpty -w -n shell $'\C-u'  # the line is taken back
  return 0
}

expect() {  # a word that must be offered, then the command line
  local got
  got=$(offered $2)
  if ! print -r -- $got | grep -qxF -- $1; then
    print -r -- "FAIL: '$2' offers [${(j:|:)${(f)got}}], not '$1'"
    fail=1
  fi
}
refuse() {
  local got
  got=$(offered $2)
  if print -r -- $got | grep -qxF -- $1; then
    print -r -- "FAIL: '$2' offers '$1'"
    fail=1
  fi
}

mkdir $scratch/with\ blank
touch $scratch/firmware.bin "$scratch/my firmware.bin"
cp $fixtures/slow_download.json "$scratch/with blank/lab.json"

expect flash 'quarnell-cli fl'
expect snapshot 'quarnell-cli --lab sn'
expect --lab-file 'quarnell-cli --lab-'
expect --controller "quarnell-cli --lab flash $scratch/firmware.bin --con"
expect --assume-yes 'quarnell-cli --lab reset --controller 1 --as'
expect fc-passthrough 'quarnell-cli --lab diag fc-'
# A name with a blank is one word, the blank quoted.
expect 'my\ firmware.bin' "quarnell-cli --lab flash $scratch/my"
expect 4 "quarnell-cli --lab flash $scratch/firmware.bin --controller "
expect 1,2 "quarnell-cli --lab reset --controller 1,"
refuse 1,1 "quarnell-cli --lab reset --controller 1,"
expect 2 "quarnell-cli --lab-file $scratch/with\\ blank/lab.json reset --controller "
refuse 3 "quarnell-cli --lab-file $scratch/with\\ blank/lab.json reset --controller "
expect 1:0:0:1 'quarnell-cli --lab diag tur --device '
expect all 'quarnell-cli --lab diag tur --device '
refuse 1:0:0:0 "quarnell-cli --lab-file '$scratch/with blank/lab.json' diag tur --device "

(( fail == 0 )) && print "zsh completion: all words as expected"
exit $fail
