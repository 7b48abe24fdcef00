#!/usr/bin/env bash
# The console tool loads no shared library that is meant to be linked in:
# its dynamic section names none of the given libraries.
#   linked_libraries_test.sh PROGRAM LIBRARY-PREFIX...
set -euo pipefail
program=$1
shift
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program" >&2; exit 1; }
status=0
for library in "$@"; do
  if grep -q "^$library" <<<"$needed"; then
    echo "$program loads $(grep "^$library" <<<"$needed" | tr '\n' ' ')at start-up; it should be linked in" >&2
    status=1
  fi
done
exit $status
