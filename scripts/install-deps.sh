#!/usr/bin/env bash
# Installs every Debian 12 package Tolvane needs to build, run and test.
# Safe to run again: packages already present are skipped and nothing is printed for them.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git
  # libraries the client links against
  libglfw3-dev libglew-dev libgl1-mesa-dev libopenal-dev libenet-dev libdeflate-dev
  libglm-dev libstb-dev liblodepng-dev nlohmann-json3-dev libimgui-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  # a display and OpenGL without a GPU, sound tools, input tools for the whole-game tests
  xvfb xauth libgl1-mesa-dri mesa-utils sox xdotool python3
  # the two TrueType fonts copied into fonts/
  fonts-dejavu-core fonts-hack
  # the public-domain country flags composed into the flag atlas
  famfamfam-flag-png
  # the install tests: the Debian package's checks, the desktop entry and zel:// links
  dpkg-dev lintian desktop-file-utils xdg-utils man-db binutils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
