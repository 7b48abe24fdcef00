#!/usr/bin/env bash
# The man pages of the three programs, as built from their --help and the
# maintained includes: each verb described once (in COMMANDS, not again as
# help2man's list), no sentence of --help repeating the summary, the history
# database under FILES, and EXIT STATUS with every code the README's table
# and --help give.
#   man_pages_test.sh MAN-DIRECTORY PROGRAM-DIRECTORY README
set -uo pipefail
man=$1 programs=$2 readme=$3
fail=0
say() { echo "FAIL: $*"; fail=1; }

section() {  # the roff text of section $2 of page $1
  awk -v want="$2" '/^\.SH/ { name = $0; sub(/^\.SH +/, "", name); gsub(/"/, "", name); inside = (name == want); next }
                    inside' "$1"
}

help_of() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$programs/$1" --help; }

# The codes a text names: the leading number of each line of a table, or
# each "N when"/"N for"/"N without" of a sentence.
codes_in() { grep -oE '(^|[ ,(])[0-9]{1,3}( when| for| without|,| |$)' | grep -oE '[0-9]+' | sort -un; }

for program in quarnell-cli quarnell quarnell-lab; do
  page=$man/$program.1
  [ -s "$page" ] || { say "$page was not made"; continue; }
  grep -q 'Subcommands' "$page" && say "$program: help2man's own list of the verbs is in the page"
  summary=$(help_of "$program" | head -n 1)
  sed 's/\\//g' "$page" | grep -qF -- "$summary" && say "$program: the --help summary is repeated in the page: $summary"
  section "$page" FILES | grep -q 'history' || say "$program: FILES does not name the history database"
  exits=$(section "$page" "EXIT STATUS")
  [ -n "$exits" ] || { say "$program: no EXIT STATUS"; continue; }
  # Every code --help gives is in the page's EXIT STATUS.
  want=$(help_of "$program" | sed -n '/^Exit status:/,$p' | sed 's/^Exit status://' | codes_in)
  [ -n "$want" ] || say "$program: --help gives no exit status"
  got=$(printf '%s\n' "$exits" | sed 's/^\.B //; s/^\.TP//' | codes_in)
  for code in $want; do
    grep -qx "$code" <<<"$got" || say "$program: EXIT STATUS lacks $code"
  done
done

# quarnell-cli: each verb --help lists is described once, in COMMANDS.
page=$man/quarnell-cli.1
verbs=$("$programs/quarnell-cli" --help | sed -n '/^Subcommands:/,/^[^ ]/p' | awk '/^  [a-z]/ { print $1 }')
[ -n "$verbs" ] || say "quarnell-cli --help lists no verbs"
commands=$(section "$page" COMMANDS)
for verb in $verbs; do
  count=$(grep -cE "^\.BI? \"?$verb( |\"|$)" "$page")
  [ "$count" -eq 1 ] || say "quarnell-cli: '$verb' is described $count times"
  grep -qE "^\.BI? \"?$verb( |\"|$)" <<<"$commands" || say "quarnell-cli: COMMANDS does not describe '$verb'"
done
# The README's table of exit statuses and the page's EXIT STATUS name the same codes.
table=$(sed -n '/^| exit status | meaning |/,/^$/p' "$readme" | grep -oE '^\| [0-9, ]+ \|' | codes_in)
got=$(section "$page" "EXIT STATUS" | sed 's/^\.B //; s/^\.TP//' | codes_in)
[ -n "$table" ] || say "the README has no table of exit statuses"
for code in $table; do
  grep -qx "$code" <<<"$got" || say "quarnell-cli: EXIT STATUS lacks $code, which the README gives"
done
[ $fail -eq 0 ] && echo "man pages: every verb once, no repeated summary, FILES and EXIT STATUS complete"
exit $fail
