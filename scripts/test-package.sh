#!/usr/bin/env bash
# Builds one target's package and tests it as a user gets it: its fields and
# file list (dpkg-deb --info and --contents, or unzip -l), lintian's verdict on
# a Debian package, and the program unpacked into a temporary folder and run
# there (under qemu-aarch64 or Wine for the other targets), at a terminal and
# with standard input on a directory; and its notices, against the libraries
# the linker's map of the program shows linked in. Broken copies of the
# package, each with one fault, must fail the check that catches that fault.
#
#   bash scripts/test-package.sh linux|arm64|windows [--line-info=yes|no]
#
# The report of every packaged program names routines and lines;
# --line-info=no says that a build without line information is being tested.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

target=${1:-}
line_info=yes
case "$target" in
  linux) package=vlakna_VERSION_amd64.deb ;;
  arm64) package=vlakna_VERSION_arm64.deb ;;
  windows) package=vlakna-VERSION-win32.zip ;;
  *) echo "usage: test-package.sh linux|arm64|windows [--line-info=yes|no]" >&2; exit 2 ;;
esac
case "${2:-}" in
  --line-info=yes | --line-info=no) line_info=${2#--line-info=} ;;
  "") ;;
  *) echo "test-package.sh: unknown option '$2'" >&2; exit 2 ;;
esac

need=()
command -v lintian >/dev/null || need+=(lintian)
command -v unzip >/dev/null || need+=(unzip)
command -v readelf >/dev/null || need+=(binutils)
bash scripts/apt-install.sh "${need[@]}"

bash scripts/package.sh "$target"
version=$(sed -n 's/^project(vlakna VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package="build/packages/${package/VERSION/$version}"

if [ "$target" = windows ]; then
  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh "$root/build/windows"
  trap vlakna_wine_stop EXIT
fi

preset=$target
[ "$target" != linux ] || preset=release
PYTHONPATH="$root" /usr/bin/python3 -B -m tools.packages.check_broken_copies --target "$target" --source "$root" \
  --link-map "build/$preset/vlakna.map" --line-info "$line_info" "$package"
echo "test-package $target: done in $((SECONDS - start)) s"
