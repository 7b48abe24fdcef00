#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the programs,
# the man page, the completion, the desktop file, the icons and the web
# console's page land in their usual places, and that man finds the page there.
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
fail=0
for f in bin/quarnell bin/quarnell-cli bin/quarnell-lab \
         share/man/man1/quarnell-cli.1 share/man/man1/quarnell.1 share/man/man1/quarnell-lab.1 \
         share/bash-completion/completions/quarnell-cli share/zsh/vendor-completions/_quarnell-cli \
         share/applications/quarnell.desktop \
         share/icons/hicolor/32x32/apps/quarnell.png share/icons/hicolor/48x48/apps/quarnell.png \
         share/cockpit/quarnell/manifest.json share/cockpit/quarnell/index.html \
         share/cockpit/quarnell/quarnell.js share/cockpit/quarnell/quarnell.css; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f is not installed"; fail=1; }
done
for f in bin/quarnell bin/quarnell-cli bin/quarnell-lab; do
  [ -x "$prefix/$f" ] || { echo "FAIL: $f is not executable"; fail=1; }
done
if command -v man >/dev/null; then
  page=$(MANPATH="$prefix/share/man" man -w quarnell-cli 2>/dev/null)
  [ "$page" = "$prefix/share/man/man1/quarnell-cli.1" ] || { echo "FAIL: man does not find quarnell-cli ($page)"; fail=1; }
  MANPATH="$prefix/share/man" MANWIDTH=80 man quarnell-cli 2>/dev/null | grep -q "EXIT STATUS" \
    || { echo "FAIL: the man page has no EXIT STATUS"; fail=1; }
fi
"$prefix/bin/quarnell-cli" --version | grep -q '^quarnell-cli ' || { echo "FAIL: the installed quarnell-cli does not run"; fail=1; }
[ $fail -eq 0 ] && echo "install: every file in place under the prefix"
exit $fail
