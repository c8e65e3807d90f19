#!/bin/sh
# Runs one Windows program under Wine, quietly and without the optional Mono and Gecko add-ons.
# WINEPREFIX chooses the Wine prefix as usual. A prefix that does not exist yet is made first, by
# one caller while the others wait (tests start many at once), with the architecture that
# WINEARCH names (win32 or win64); an existing prefix keeps its own.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
prefix=${WINEPREFIX:-$HOME/.wine}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # wineserver -w returns once the new prefix's registry is written out.
  flock "$prefix.lock" sh -c '[ -f "$1/system.reg" ] || { wineboot -i && wineserver -w; }' \
    sh "$prefix" >/dev/null 2>&1 || { echo "wine-run: cannot make the Wine prefix $prefix" >&2; exit 1; }
fi
unset WINEARCH
exec wine "$@"
