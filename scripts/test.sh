#!/usr/bin/env bash
# Installs what Tolvane needs, builds everything with AddressSanitizer and UBSan, gives the
# benchmarks and fuzz targets a short smoke run, then runs the whole test suite under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)
./scripts/install-deps.sh

echo "== build (Sanitize)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
cmake --build build-test -j "$JOBS"

JOBS=$JOBS ./scripts/fuzz-all.sh 10 || { echo "a fuzz target failed"; exit 1; }

echo "== benchmark smoke run"
for b in build-test/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null
done

echo "== tests"
cd build-test
# -noreset: by default the X server starts over whenever its last client leaves, and a test
# that connects at that moment is refused ("Failed to open display"); with tests coming
# and going in parallel that moment comes now and then.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j "$JOBS" --timeout 600
