#!/usr/bin/env bash
# Installs what the server needs, builds it, prepares a local store (a .env with a random
# secret, the schema, the store's first rows and a manager account) and serves on port 8081.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh server
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSTORE_BUILD_TESTS=OFF
cmake --build build --target store-server -j "$(nproc)"
./build/store-server init
exec ./build/store-server
