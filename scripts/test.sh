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

echo "== fuzz targets (clang-14, libFuzzer)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTOLVANE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$JOBS"
for f in build-fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$ROOT/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$ROOT/fuzz/seeds/$name" ] && seeds=("$ROOT/fuzz/seeds/$name")
  echo "-- $name"
  "$f" -max_total_time=10 -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $name failed"; exit 1; }
done

echo "== benchmark smoke run"
for b in build-test/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null
done

echo "== tests"
cd build-test
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$JOBS" --timeout 600
