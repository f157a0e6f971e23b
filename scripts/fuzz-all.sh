#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer and UBSan, in build-fuzz) and runs
# every fuzz/*_fuzz target for the given number of seconds (default 60), as many at once as
# there are processors, each on its corpus (build-fuzz/corpus/<target>, which keeps what it
# finds between runs) and its seeds (fuzz/seeds/<target>/), with the options of
# fuzz/<target>.options (a [libfuzzer] section of "key = value" lines: max_len, the size its
# input really has; timeout; ...). Prints one row per target: executions, executions per
# second, coverage (edges and features), findings (reproducers written by this run) and
# the result; then, unless FUZZ_COVERAGE=0, the lines of the connection (net/network.cpp)
# and the map transfer (net/map_transfer.cpp) that each target's corpus runs
# (scripts/fuzz-coverage.sh). Exits non-zero when any target crashed, leaked, hung or ran
# out of memory.
# The reproducers are in build-fuzz/artifacts/ and the whole output of each target in
# build-fuzz/logs/<target>.log.
#
#   scripts/fuzz-all.sh [seconds]
#
# Environment: JOBS (build jobs, default the processor count), FUZZ_PARALLEL (targets run
# at the same time, default the processor count), FUZZ_COVERAGE (0: no coverage rows).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-60}
JOBS=${JOBS:-$(nproc)}
PARALLEL=${FUZZ_PARALLEL:-$(nproc)}
if ! [[ $SECONDS_EACH =~ ^[1-9][0-9]*$ && $PARALLEL =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]   (a whole number, default 60; FUZZ_PARALLEL a whole number)" >&2
  exit 2
fi
BUILD="$ROOT/build-fuzz"

echo "== fuzz targets (clang-14, libFuzzer): build"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DTOLVANE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$BUILD" -j "$JOBS" || exit 1
mkdir -p "$BUILD/logs" "$BUILD/artifacts"

# options NAME: the target's libFuzzer flags from fuzz/NAME.options, one per line.
options() {
  local file="$ROOT/fuzz/$1.options"
  [ -f "$file" ] || return 0
  sed -n 's/^[[:space:]]*\([a-z_]*\)[[:space:]]*=[[:space:]]*\([^[:space:]]*\).*/-\1=\2/p' "$file"
}

# run_target PATH: one target for SECONDS_EACH seconds; its status lands in logs/<name>.status.
run_target() {
  local f=$1 name corpus
  name=$(basename "$f")
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$ROOT/fuzz/seeds/$name" ] && dirs+=("$ROOT/fuzz/seeds/$name")
  local flags
  mapfile -t flags < <(options "$name")
  "$f" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "${flags[@]}" \
    -artifact_prefix="$BUILD/artifacts/$name-" "${dirs[@]}" >"$BUILD/logs/$name.log" 2>&1
  echo $? >"$BUILD/logs/$name.status"
}

targets=()
for f in "$BUILD"/fuzz/*_fuzz; do
  [ -x "$f" ] && targets+=("$f")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $BUILD/fuzz" >&2
  exit 1
fi

echo "== fuzz targets: ${#targets[@]} for $SECONDS_EACH s each, $PARALLEL at a time"
started="$BUILD/logs/.started"
touch "$started"
running=0
for f in "${targets[@]}"; do
  rm -f "$BUILD/logs/$(basename "$f").status"
  run_target "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=()
printf "%-20s %12s %9s %8s %9s %9s  %s\n" target executions exec/s coverage features findings result
for f in "${targets[@]}"; do
  name=$(basename "$f")
  log="$BUILD/logs/$name.log"
  status=$(cat "$BUILD/logs/$name.status" 2>/dev/null || echo "?")
  execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$BUILD/artifacts" -name "$name-*" -newer "$started" \
    \( -name "*crash-*" -o -name "*leak-*" -o -name "*timeout-*" -o -name "*oom-*" \) | wc -l)
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (status $status)"
    failed+=("$name")
  fi
  printf "%-20s %12s %9s %8s %9s %9s  %s\n" "$name" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" \
    "$findings" "$result"
done

if [ "${FUZZ_COVERAGE:-1}" != 0 ]; then
  echo
  echo "== coverage of the connection and the map transfer: lines each target's corpus runs"
  JOBS=$JOBS COVERAGE_FILES='net/(network|map_transfer)\.cpp' ./scripts/fuzz-coverage.sh ||
    echo "   (not measured: the coverage build failed)"
fi

for name in "${failed[@]}"; do
  echo
  echo "== $name: $(grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY|runtime error:|ERROR: libFuzzer|^(cache|news|config.ini)' "$BUILD/logs/$name.log")"
  grep -E '^(SUMMARY|artifact_prefix|Test unit written to)' "$BUILD/logs/$name.log"
  echo "   whole output: $BUILD/logs/$name.log"
done
[ ${#failed[@]} -eq 0 ]
