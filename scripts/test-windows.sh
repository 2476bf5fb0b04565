#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds store-server.exe (scripts/build-windows.sh)
# and runs, against it under Wine, the tests that start the real program (start-up, init, the
# crash test, the orderly stop, the log file, backups, the service) and the dashboard's browser
# flow. Needs the Linux test build (build-tests) for the test programs themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

started=$SECONDS
./scripts/build-windows.sh build-windows
echo "== Windows build: $((SECONDS - started)) s"

export STORE_TEST_PROGRAM=$root/build-windows/store-server.exe
export STORE_TEST_EMULATOR=$root/scripts/wine-run.sh
export WINEPREFIX=${STORE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/store-server-windows/wine}
# One long-lived Wine process keeps Wine's own services up: a program then starts in about a
# tenth of a second instead of one and a half.
"$STORE_TEST_EMULATOR" cmd /c "ping -n 100000 127.0.0.1 >nul" >/dev/null 2>&1 &
keeper=$!
trap 'kill $keeper 2>/dev/null || true; WINEDEBUG=-all wineserver -k 2>/dev/null || true' EXIT

started=$SECONDS
(cd build-tests && ctest --output-on-failure -j 2 \
  -R '^(Startup|Init|Crash|OrderlyStop|LogFile|DiskStore|DailyBackup|Service)\.|^Signals/OrderlyStop|^browser_dashboard$' "$@")
echo "== Windows tests under Wine: $((SECONDS - started)) s"
