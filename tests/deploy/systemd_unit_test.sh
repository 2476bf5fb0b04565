#!/bin/sh
# The service unit passes `systemd-analyze verify` without a single remark (with ExecStart
# pointed at the program just built) and keeps what it promises: its own user, restart on
# failure, the data folder as working directory and only writable place.
#   systemd_unit_test.sh <unit file> <store-server program>
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
failed=0
expect() {
  grep -qx "$1" "$unit" || { echo "missing line: $1"; failed=1; }
}
expect 'ExecStart=/opt/store-server/store-server'
expect 'User=store-server'
expect 'Restart=on-failure'
expect 'WorkingDirectory=/var/lib/store-server'
expect 'ReadWritePaths=/var/lib/store-server'
expect 'ProtectSystem=strict'
expect 'NoNewPrivileges=yes'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s#^ExecStart=/opt/store-server/store-server\$#ExecStart=$program#" "$unit" >"$tmp/store-server.service"
report=$(systemd-analyze verify --man=no "$tmp/store-server.service" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$report" ]; then
  echo "systemd-analyze verify (exit status $status):"
  echo "$report"
  failed=1
fi
[ $failed -eq 0 ] && echo "unit verified"
exit $failed
