#!/bin/sh
# Runs one Windows program under Wine, quietly and without the optional Mono and Gecko add-ons.
# WINEPREFIX chooses the Wine prefix as usual.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
