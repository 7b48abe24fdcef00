#!/usr/bin/env bash
# quarnell-cli --version costs at most LIMIT times the instructions of a C++
# hello world linked the same way, counted by callgrind: work, not time, so a
# busy machine does not change it. The bench prints the ratio itself.
#   startup_instructions_test.sh HELLO QUARNELL_CLI LIMIT
set -euo pipefail
hello=$1 cli=$2 limit=$3
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/install-deps)" >&2; exit 1; }
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
h=$(instructions "$hello")
q=$(instructions "$cli" --version)
awk -v h="$h" -v q="$q" -v limit="$limit" 'BEGIN {
  printf "hello world %d, quarnell-cli --version %d instructions: %.2fx\n", h, q, q / h;
  exit !(h > 0 && q / h <= limit) }'
