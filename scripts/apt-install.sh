#!/usr/bin/env bash
# Installs Debian packages with apt-get, through sudo when not root. Every
# script that installs the tools it needs goes through this one.
#
#   bash scripts/apt-install.sh PACKAGE...
#
# Installs run one at a time, even when `make -j` starts several scripts at
# once: apt-get refuses to run beside another apt-get.
set -euo pipefail

[ $# -gt 0 ] || exit 0
if ! command -v apt-get >/dev/null; then
  echo "please install with your system's package manager: $*" >&2
  exit 1
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "installing: $*"
exec 9>"${TMPDIR:-/tmp}/vlakna-apt.lock"
flock 9
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
