#!/usr/bin/env bash
# Installs what the 64-bit ARM build and its tests need: Debian's cross
# compiler (with GCC's libbacktrace for ARM), qemu-user to run the programs,
# the GoogleTest sources the cross build compiles, and for the end-to-end
# suite, which the Linux build makes and runs from the outside, GoogleTest
# and strace. Does nothing when all of them are there already.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-build-tools.sh
need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
[ -e /usr/lib/gcc-cross/aarch64-linux-gnu/12/libbacktrace.a ] || need+=(libgcc-12-dev-arm64-cross)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v strace >/dev/null || need+=(strace)
command -v taskset >/dev/null || need+=(util-linux)
bash scripts/apt-install.sh "${need[@]}"
