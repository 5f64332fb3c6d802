#!/usr/bin/env bash
# Installs what building the program needs and nothing more: a C++ compiler,
# CMake 3.25 or newer and Ninja. Does nothing when all three are there.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v c++ >/dev/null || command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
bash scripts/apt-install.sh "${need[@]}"

# The presets' schema (version 6) and the build need CMake 3.25.
version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
if [ "$(printf '%s\n' 3.25 "$version" | sort -V | head -n 1)" != 3.25 ]; then
  echo "CMake 3.25 or newer is needed, this is CMake $version: install a newer one (https://cmake.org/download/)" >&2
  exit 1
fi
