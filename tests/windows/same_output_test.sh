#!/usr/bin/env bash
# The Windows console program under Wine prints the very bytes the Linux
# build prints, for the built-in lab and for lab files.
# Usage: same_output_test.sh LINUX_CLI WINDOWS_CLI FIXTURES
set -uo pipefail
linux=$1 windows=$2 fixtures=$3
run_windows=("$(dirname "$0")/../../scripts/wine-run" "$windows")
faults=0
compare() {
  local a b
  a=$("$linux" "$@"; echo "exit $?")
  b=$("${run_windows[@]}" "$@"; echo "exit $?")
  if [ "$a" != "$b" ]; then
    echo "differs: quarnell-cli $*"
    diff <(printf '%s\n' "$a") <(printf '%s\n' "$b") | head -20
    faults=$((faults + 1))
  fi
}
compare --lab list --json
compare --lab devices --json
compare --lab list
compare --lab-file "$fixtures/multipath.json" list --json
compare --lab-file "$fixtures/refusing_controllers.json" list --json
compare --lab-file "$fixtures/bad_lab.json" list
[ $faults -eq 0 ] && echo "same output from both builds"
exit $((faults > 0))
