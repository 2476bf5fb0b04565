#!/usr/bin/env sh
# Runs a Windows program under Wine, headless, in the Wine prefix of the Windows build
# (CMake's emulator for the cross-built tests, and what the tests start store-server.exe with).
export WINEPREFIX="${STORE_WINEPREFIX:-${STORE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/store-server-windows}/wine}"
export WINEDEBUG=-all
unset DISPLAY
exec wine "$@"
