#!/bin/sh
# Runs one cross-built Windows program under wine. Call it inside the private
# network namespace (netns-run.sh wine-run.sh PROGRAM.exe): wine's server makes
# the program's sockets, so the server is started here, in the namespace, and
# waited for before returning, so that the next program starts its own.
set -eu
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/tabletmap-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts for wine's Mono and Gecko add-ons, which nothing here uses, and
# no menu entries written into the user's desktop by the prefix's set-up.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
unset DISPLAY WAYLAND_DISPLAY

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1 || true
fi
status=0
wine "$@" || status=$?
"$wineserver" -w
exit $status
