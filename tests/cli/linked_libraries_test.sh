#!/usr/bin/env bash
# The console tool loads no shared library that is meant to be linked in:
# its dynamic section names none of the given libraries. With --static it
# loads none at all: no program interpreter, no NEEDED entry, and it is
# still position-independent (address-space randomisation kept).
#   linked_libraries_test.sh PROGRAM --static
#   linked_libraries_test.sh PROGRAM LIBRARY-PREFIX...
set -euo pipefail
program=$1
shift
dynamic=$(readelf -d "$program")
headers=$(readelf -h -l "$program")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")
if [ "${1:-}" = --static ]; then
  status=0
  if [ -n "$needed" ]; then echo "$program loads $(tr '\n' ' ' <<<"$needed")at start-up" >&2; status=1; fi
  if grep -q 'INTERP' <<<"$headers"; then echo "$program is started through the dynamic loader" >&2; status=1; fi
  if ! grep -q 'Type: *DYN' <<<"$headers"; then echo "$program is not position-independent" >&2; status=1; fi
  exit $status
fi
[ -n "$needed" ] || { echo "no NEEDED entries read from $program" >&2; exit 1; }
status=0
for library in "$@"; do
  if grep -q "^$library" <<<"$needed"; then
    echo "$program loads $(grep "^$library" <<<"$needed" | tr '\n' ' ')at start-up; it should be linked in" >&2
    status=1
  fi
done
exit $status
