#!/usr/bin/env bash
# Builds the packages people download, into build/packages/: the Debian
# packages of the Linux program (vlakna_<version>_amd64.deb from the release
# build, vlakna_<version>_arm64.deb from the arm64 cross build) and the zip of
# the 32-bit Windows program (vlakna-<version>-win32.zip). Each is made by
# CPack from the install rules of cmake/Packaging.cmake, after building the
# program alone; the tools a target needs are installed first when missing.
#
#   bash scripts/package.sh [TARGET...]    TARGET: linux, arm64, windows (default: all three)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
packages="$root/build/packages"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux arm64 windows)
for target in "${targets[@]}"; do
  case "$target" in
    linux | arm64 | windows) ;;
    *) echo "package.sh: unknown target '$target' (linux, arm64 or windows)" >&2; exit 2 ;;
  esac
done

# Every tool first, so that no build is configured while apt is busy.
bash scripts/install-build-tools.sh
for target in "${targets[@]}"; do
  case "$target" in
    arm64) bash scripts/install-arm64-tools.sh ;;
    windows) bash scripts/install-windows-tools.sh ;;
  esac
done

mkdir -p "$packages"
for target in "${targets[@]}"; do
  preset=$target
  [ "$target" != linux ] || preset=release
  # Configured once; after that the build itself configures again when the
  # build files or the packaged texts change, and no test of the same build
  # running beside this one sees its configuration rewritten.
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target vlakna
  (cd "build/$preset" && cpack -D CPACK_OUTPUT_FILE_PREFIX="$packages")
done
ls -l "$packages"
