#!/usr/bin/env bash
# The Windows installer under Wine: built from the build tree, installed
# silently, the installed console program run, then removed; nothing of it
# may stay behind.
#   windows_msi_test.sh SOURCE-DIR BUILD-DIR VERSION
# WINEPREFIX names a prefix that is already started.
set -uo pipefail
source=$1 build=$2 version=$3
wine=${QUARNELL_WINE64:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; status=1; }
status=0

# The manuals run the window programs: on a desktop of their own, not one an
# earlier test left.
"$source/scripts/wine-prefix" idle "$WINEPREFIX" || exit 1
"$source/packaging/windows/build-msi" "$build" "$version" "$work/quarnell.msi" || { echo "FAILED: build-msi" >&2; exit 1; }
msi=$(WINEDEBUG=-all "$wine" winepath -w "$work/quarnell.msi" 2>/dev/null | tr -d '\r')
drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Quarnell"
menu=$(find "$drive/users" -path '*/Start Menu/Programs' -type d 2>/dev/null | head -n1)

WINEDEBUG=-all "$wine" msiexec /i "$msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /i exited $?"
for file in quarnell-cli.exe quarnell.exe quarnell-lab.exe manual/quarnell-cli.txt manual/quarnell.txt \
  manual/quarnell-lab.txt; do
  [ -s "$installed/$file" ] || fail "not installed: $file"
done
grep -q 'quarnell-cli - find storage-array controllers' "$installed/manual/quarnell-cli.txt" ||
  fail "the manual's text"
[ -f "$menu/Quarnell/Quarnell.lnk" ] || fail "no Start-menu entry"
version_text=$(WINEDEBUG=-all "$wine" "$installed/quarnell-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[ -n "$version_text" ] || fail "the installed quarnell-cli.exe does not run"

WINEDEBUG=-all "$wine" msiexec /x "$msi" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /x exited $?"
[ ! -e "$installed" ] || fail "left behind: $(cd "$installed" && find . | tr '\n' ' ')"
[ ! -e "$menu/Quarnell" ] || fail "the Start-menu folder is left behind"
[ "$status" = 0 ] && echo "installed and removed cleanly"
exit "$status"
