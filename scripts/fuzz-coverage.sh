#!/usr/bin/env bash
# Shows which source lines the fuzz corpora reach. Builds the fuzz targets with clang's
# source-based coverage (build-fuzzcov), runs every target once over its corpus
# (build-fuzz/corpus/<target>, filled by scripts/fuzz-all.sh) and its seeds, and prints
# llvm-cov's line and function coverage per source file, for the files of each target that
# it reaches at all. With COVERAGE_FILES (an extended regular expression of source paths,
# such as 'net/(network|map_transfer)\.cpp') it prints instead one row per target with the
# lines run of each such file, and a last row for all the targets together.
#
#   scripts/fuzz-coverage.sh [target ...]     (default: every target)
#
# Environment: JOBS (build jobs, default the processor count), COVERAGE_FILES.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
BUILD="$ROOT/build-fuzzcov"
CORPORA="$ROOT/build-fuzz/corpus"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DTOLVANE_FUZZ=ON \
  -DTOLVANE_FUZZ_COVERAGE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$BUILD" -j "$JOBS" >/dev/null || exit 1
mkdir -p "$BUILD/profiles"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$BUILD"/fuzz/*_fuzz; do [ -x "$f" ] && names+=("$(basename "$f")"); done
fi

FILES=${COVERAGE_FILES:-}
# lines_of PROFDATA EXE...: " file run/total" for each source file matching FILES.
lines_of() {
  local profdata=$1 first=$2 objects=() exe
  shift 2
  for exe in "$@"; do objects+=(-object "$exe"); done
  llvm-cov-14 report "$first" "${objects[@]}" -instr-profile="$profdata" 2>/dev/null |
    awk -v re="$FILES" '$1 ~ re { printf " %s %d/%d", $1, $8 - $9, $8 }'
}
if [ -n "$FILES" ]; then
  printf "   %-20s %s\n" target "lines run of each file"
fi
ran=()

for name in "${names[@]}"; do
  exe="$BUILD/fuzz/$name"
  [ -x "$exe" ] || { echo "no target $name" >&2; exit 2; }
  dirs=()
  [ -d "$CORPORA/$name" ] && dirs+=("$CORPORA/$name")
  [ -d "$ROOT/fuzz/seeds/$name" ] && dirs+=("$ROOT/fuzz/seeds/$name")
  if [ ${#dirs[@]} -eq 0 ]; then
    echo "== $name: no corpus"
    continue
  fi
  rm -f "$BUILD/profiles/$name".*
  # -runs=0 runs each input of the corpus once and stops.
  LLVM_PROFILE_FILE="$BUILD/profiles/$name.%p.profraw" "$exe" -runs=0 -rss_limit_mb=4096 \
    "${dirs[@]}" >"$BUILD/profiles/$name.log" 2>&1
  llvm-profdata-14 merge -sparse "$BUILD/profiles/$name".*.profraw -o "$BUILD/profiles/$name.profdata"
  ran+=("$name")
  if [ -n "$FILES" ]; then
    printf "   %-20s%s\n" "$name" "$(lines_of "$BUILD/profiles/$name.profdata" "$exe")"
    continue
  fi
  echo "== $name ($(find "${dirs[@]}" -type f | wc -l) inputs)"
  # The source files this target reaches at all: lines and functions run.
  printf "   %-34s %16s %18s\n" file "lines run" "functions run"
  llvm-cov-14 report "$exe" -instr-profile="$BUILD/profiles/$name.profdata" \
    -ignore-filename-regex='(^/usr/|/fuzz/)' 2>/dev/null |
    awk '$1 ~ /\.(cpp|h)$/ && $7 != "0.00%" && $7 != "-" {
      printf "   %-34s %7d/%-5d %6s %6d/%-4d %6s\n", $1, $8 - $9, $8, $10, $5 - $6, $5, $7 }'
done

# Every target together: a line counts when any of them runs it.
if [ -n "$FILES" ] && [ ${#ran[@]} -gt 0 ]; then
  profiles=() exes=()
  for name in "${ran[@]}"; do
    profiles+=("$BUILD/profiles/$name.profdata")
    exes+=("$BUILD/fuzz/$name")
  done
  llvm-profdata-14 merge -sparse "${profiles[@]}" -o "$BUILD/profiles/all.profdata"
  printf "   %-20s%s\n" "(any target)" "$(lines_of "$BUILD/profiles/all.profdata" "${exes[@]}")"
fi
