#!/usr/bin/env bash
# Installs the Debian packages the store server needs to build and run, and with no argument
# also those of its tests and benchmarks (among them a headless browser for the dashboard test).
#   install-deps.sh          everything
#   install-deps.sh server   only what building and running the server needs
#   install-deps.sh windows  the MinGW-w64 cross compilers, Wine and what the Windows build's
#                            script needs to fetch and unpack Debian's source packages
# Runs as root directly, or through sudo otherwise. Safe to run again.
set -euo pipefail

if [ "${1:-}" = "windows" ]; then
  packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 wine dpkg-dev tcl zip cmake python3 libgtest-dev nlohmann-json3-dev libvalijson-dev
  )
else
packages=(
  build-essential cmake pkg-config ccache
  libcpp-httplib-dev libcurl4-openssl-dev libsqlite3-dev
  nlohmann-json3-dev libbotan-2-dev libssl-dev zlib1g-dev
)
if [ "${1:-}" != "server" ]; then
  packages+=(
    sqlite3 libgtest-dev libgmock-dev libbenchmark-dev
    wrk curl
    python3 chromium
    libvalijson-dev
    prometheus systemd
    clang libclang-rt-14-dev lld
  )
  # Node.js 20.19 or later with npm, for the API linter and the dashboard build (web/). A Node
  # that is already there (from NodeSource, say) is kept: Debian 12's own is older.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
