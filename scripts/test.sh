#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DSTORE_SANITIZE=ON -DSTORE_BUILD_TESTS=ON
cmake --build build-tests -j "$(nproc)"
cd build-tests
ctest --output-on-failure -j "$(nproc)" "$@"
