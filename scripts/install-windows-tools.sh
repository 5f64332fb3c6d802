#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the 32-bit mingw-w64
# cross compiler (win32 threads variant), Wine with its 32-bit half, the
# GoogleTest sources the cross build compiles, and GCC's sources with the
# tools that build libbacktrace from them (cmake/Libbacktrace.cmake). Does
# nothing when all of them are there already.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-build-tools.sh
need=()
command -v i686-w64-mingw32-g++-win32 >/dev/null || need+=(g++-mingw-w64-i686-win32)
command -v wine >/dev/null || need+=(wine)
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' || need+=(wine32:i386)
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -e /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz ] || need+=(gcc-12-source)
command -v make >/dev/null || need+=(make)
command -v xz >/dev/null || need+=(xz-utils)

[ ${#need[@]} -gt 0 ] || exit 0
# wine32 is a package of the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
fi
bash scripts/apt-install.sh "${need[@]}"
