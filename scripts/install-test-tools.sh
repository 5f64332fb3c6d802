#!/usr/bin/env bash
# Installs what the tests of the Linux program need and a fresh machine may
# lack, after the build tools; does nothing when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-build-tools.sh
need=()
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v clang-format >/dev/null || need+=(clang-format)
command -v strace >/dev/null || need+=(strace)
command -v taskset >/dev/null || need+=(util-linux)
command -v spin >/dev/null || need+=(spin)
command -v perf >/dev/null || need+=(linux-perf)
command -v black >/dev/null || need+=(black)
command -v mypy >/dev/null || need+=(mypy)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
bash scripts/apt-install.sh "${need[@]}"
