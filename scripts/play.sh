#!/usr/bin/env bash
# Installs what Tolvane needs, builds it (Release) and starts the client from build/run.
# Arguments are passed to the client, for example: ./scripts/play.sh -zel://127.0.0.1:32887
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target client run_dir
cd build/run
exec ./client "$@"
