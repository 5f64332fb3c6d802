#!/usr/bin/env bash
# Builds one target's package and tests it as a user gets it: its fields and
# file list (dpkg-deb --info and --contents, or unzip -l), lintian's verdict on
# a Debian package, and the program unpacked into a temporary folder and run
# there (under qemu-aarch64 or Wine for the other targets), at a terminal and
# with standard input on a directory. Broken copies of the package, each with
# one fault, must fail the check that catches that fault.
#
#   bash scripts/test-package.sh linux|arm64|windows [--line-info=yes|no]
#
# The report of a Linux program always names routines and lines. For the
# Windows program --line-info says whether it must; without it the build
# decides: the backend that shows bare addresses (console/line_info_none.cpp)
# means no.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS

target=${1:-}
line_info=yes
case "$target" in
  linux) package=vlakna_VERSION_amd64.deb ;;
  arm64) package=vlakna_VERSION_arm64.deb ;;
  windows) package=vlakna-VERSION-win32.zip; line_info=auto ;;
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
  if [ "$line_info" = auto ]; then
    if grep -q 'line_info_none\.cpp' build/windows/build.ninja; then line_info=no; else line_info=yes; fi
    echo "test-package: the Windows build's report has line information: $line_info (from its build)"
  fi
  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh "$root/build/windows"
  trap vlakna_wine_stop EXIT
fi

/usr/bin/python3 -B packaging/test_package.py --target "$target" --source "$root" \
  --line-info "$line_info" "$package"
echo "test-package $target: done in $((SECONDS - start)) s"
