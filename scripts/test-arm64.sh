#!/usr/bin/env bash
# Builds the 64-bit ARM Linux program with Debian's cross compiler and runs
# its tests under qemu-user: installs the tools if needed, builds the Linux
# build's end-to-end suite (which runs the arm64 program from the outside),
# configures and builds the `arm64` preset, and runs its ctest with as many
# tests side by side as the machine has processors.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

bash scripts/install-arm64-tools.sh
cmake --preset release
cmake --build --preset release --target e2e_tests
cmake --preset arm64
cmake --build --preset arm64

ctest --preset arm64 -j "$(nproc)"
echo "test-arm64: done in $((SECONDS - start)) s"
