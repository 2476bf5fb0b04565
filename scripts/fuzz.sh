#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 15) on a working copy of its seed corpus in fuzz/corpus.
# Inputs that crash are written to build-fuzz/findings/. A longer run:
#   ./scripts/fuzz.sh 600
#   ./scripts/fuzz.sh 600 binding        one target only
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(binding router token settings)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSTORE_BUILD_FUZZ=ON -DSTORE_BUILD_TESTS=OFF > /dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

mkdir -p build-fuzz/findings
status=0
for name in "${targets[@]}"; do
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  echo "== ${name}_fuzz for ${seconds} s"
  if ! ./build-fuzz/fuzz/"${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/${name}-" \
      "$work" "fuzz/corpus/$name" 2> "build-fuzz/${name}.log"; then
    status=1
    tail -n 60 "build-fuzz/${name}.log"
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)" \
    "build-fuzz/${name}.log" || true
done
exit $status
