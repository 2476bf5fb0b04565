#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds store-server.exe, then, under Wine:
#  1. the tests that start the real program (start-up, init, the crash test, the orderly stop,
#     the log file, backups, the service, the subcommands passwd and load-reference, the copy
#     before an upgrade) and the dashboard's browser flow, run by the Linux
#     test build (build-tests, which must be there) against store-server.exe;
#  2. the suite cross-built as one program (unit and in-process end-to-end tests) in
#     build-windows; STORE_WINDOWS_SUITE=0 leaves it out.
# Arguments go to the CTest of the first stage. Ends with the list of the tests skipped under
# Wine and why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

suite=${STORE_WINDOWS_SUITE:-1}
started=$SECONDS
./scripts/build-windows.sh build-windows
echo "== Windows build: $((SECONDS - started)) s"

export STORE_TEST_PROGRAM=$root/build-windows/store-server.exe
export STORE_TEST_EMULATOR=$root/scripts/wine-run.sh
export WINEPREFIX=${STORE_WINEPREFIX:-${STORE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/store-server-windows}/wine}
# One long-lived Wine process keeps Wine's own services up: a program then starts in about a
# tenth of a second instead of one and a half.
"$STORE_TEST_EMULATOR" cmd /c "ping -n 100000 127.0.0.1 >nul" >/dev/null 2>&1 &
keeper=$!
trap 'kill $keeper 2>/dev/null || true; WINEDEBUG=-all wineserver -k 2>/dev/null || true' EXIT

failed=0
started=$SECONDS
(cd build-tests && ctest --output-on-failure -j 2 \
  -R '^(Startup|Init|Crash|OrderlyStop|LogFile|DiskStore|DailyBackup|Service|Passwd|ReferenceLoad|Upgrade)\.|^Signals/OrderlyStop|^browser_dashboard$' "$@") ||
  failed=1
echo "== Windows program's tests under Wine: $((SECONDS - started)) s"

if [ "$suite" = 1 ]; then
  started=$SECONDS
  ./scripts/build-windows.sh --tests build-windows
  echo "== Windows suite's build: $((SECONDS - started)) s"
  started=$SECONDS
  (cd build-windows && ctest --output-on-failure -j 2) || failed=1
  echo "== cross-built tests under Wine: $((SECONDS - started)) s"

  # Every test skipped under Wine, with the reason it printed (CTest's log keeps each output).
  echo "== skipped under Wine:"
  awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
       reason == 1 && NF { print "   " test ": " $0; reason = 0 }
       / Skipped$/ { reason = 1 }' build-windows/Testing/Temporary/LastTest.log | sort -u
fi
exit $failed
