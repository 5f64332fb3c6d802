#!/usr/bin/env bash
# Builds the 32-bit Windows program with mingw-w64 and runs its tests under
# Wine: installs the tools if needed, configures and builds the `windows`
# preset, sets up one Wine prefix and server for the run, runs ctest, and
# stops the server again, whatever the outcome.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

bash scripts/install-windows-tools.sh
build_start=$SECONDS
cmake --preset windows
# The first build also builds libbacktrace from GCC's sources, once.
cmake --build --preset windows
echo "test-windows: built in $((SECONDS - build_start)) s"

# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh "$root/build/windows"
trap vlakna_wine_stop EXIT

ctest --preset windows -j "$(nproc)"
echo "test-windows: done in $((SECONDS - start)) s"
