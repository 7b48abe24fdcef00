#!/usr/bin/env bash
# Works quarnell-lab.exe's dialog with the driver under Wine; run under an X
# server with a window manager (scripts/with-x-server).
#   dialog_test.sh WINDOWS-BUILD-DIR
set -euo pipefail
build=$1
wine=${QUARNELL_WINE64:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A desktop left by an earlier window program (one without a display, say)
# would be this dialog's too.
"$(dirname "$0")/../../../scripts/wine-prefix" idle "$WINEPREFIX"
# --version asked with the output sent to a pipe reaches the pipe: a window
# program opens its parent's console only for streams that go nowhere.
for program in quarnell quarnell-lab; do
  version=$(WINEDEBUG=-all "$wine" "$build/app/$program.exe" --version </dev/null 2>/dev/null | tr -d '\r')
  if [ "$version" != "Quarnell Version 1.02" ]; then
    echo "FAILED: $program.exe --version through a pipe printed: $version" >&2
    exit 1
  fi
done
windows_path() { WINEDEBUG=-all "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
WINEDEBUG=-all "$wine" "$build/tests/quarnell_dialog_driver.exe" "$(windows_path "$build/app/quarnell-lab.exe")" \
  "$(windows_path "$work")" </dev/null
