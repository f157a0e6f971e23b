#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/, cpack there, then lintian
# over the package (it fails on any error or warning). Prints the package's path; install
# it with: sudo apt-get install ./build-package/tolvane_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
./scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF >/dev/null
cmake --build build-package -j "$JOBS"
rm -f build-package/tolvane_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/tolvane_*.deb)
lintian --fail-on error,warning "$deb"
echo "$deb"
