#!/usr/bin/env bash
# Builds the packages people download, into build/packages/: the Debian
# packages of the Linux program (vlakna_<version>_amd64.deb from the release
# build, vlakna_<version>_arm64.deb from the arm64 cross build) and the zip of
# the 32-bit Windows program (vlakna-<version>-win32.zip). Each is made by
# CPack from the install rules of cmake/Packaging.cmake, after building the
# program alone; the tools a target needs are installed first when missing.
# Two builds of one commit give the same bytes, wherever the tree is: every
# time in the packages is SOURCE_DATE_EPOCH, the commit's when not given
# (tools/packages/release_package.py repacks what CPack wrote), and SHA256SUMS
# beside them lists their hashes, to compare a download with a build of
# one's own (scripts/test-reproducible.sh builds twice and compares).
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

# The commit's time; in sources that are no git checkout, the time of the
# changelog's latest entry.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s)
fi
export SOURCE_DATE_EPOCH

mkdir -p "$packages"
for target in "${targets[@]}"; do
  preset=$target
  [ "$target" != linux ] || preset=release
  # Configured once; after that the build itself configures again when the
  # build files or the packaged texts change, and no test of the same build
  # running beside this one sees its configuration rewritten.
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target vlakna vlakna_packaged_files
  cpacked="$root/build/$preset/cpack-output"
  rm -rf "$cpacked"
  (cd "build/$preset" && cpack -D CPACK_OUTPUT_FILE_PREFIX="$cpacked")
  for made in "$cpacked"/*.deb "$cpacked"/*.zip; do
    [ -e "$made" ] || continue
    PYTHONPATH="$root" /usr/bin/python3 -B -m tools.packages.release_package "$made" "$packages/$(basename "$made")"
  done
done
(cd "$packages" && shopt -s nullglob && made=(vlakna*.deb vlakna*.zip) && sha256sum -- "${made[@]}" >SHA256SUMS)
ls -l "$packages"
cat "$packages/SHA256SUMS"
