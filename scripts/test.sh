#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the whole suite with CTest (the API description's lint and the
# dashboard's check against it included), then runs each fuzz target for 15 seconds
# (scripts/fuzz.sh). The benchmarks are built too, not run, so that they keep compiling.
# Then the Windows stage (scripts/test-windows.sh): the Windows program and the suite
# cross-built, run under Wine. STORE_SKIP_WINDOWS=1 leaves that stage out.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
./scripts/install-deps.sh
# The API linter and the dashboard's toolchain, from web/'s lock file.
(cd web && npm ci --no-audit --no-fund)
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DSTORE_SANITIZE=ON -DSTORE_BUILD_TESTS=ON \
  -DSTORE_BUILD_BENCH=ON
cmake --build build-tests -j "$(nproc)"
(cd build-tests && ctest --output-on-failure -j "$(nproc)" "$@")
./scripts/fuzz.sh 15
echo "== Linux stage: $((SECONDS - started)) s"

if [ "${STORE_SKIP_WINDOWS:-}" != 1 ]; then
  ./scripts/test-windows.sh
fi
echo "== all stages: $((SECONDS - started)) s"
