#!/usr/bin/env bash
# Installs what the Python tools need, when it is missing, for the system's
# interpreter /usr/bin/python3 (the one the tools run with, whatever python3
# the PATH finds first): Debian's Python with matplotlib (and Pillow, which
# it brings) and rich for every command; perf (Debian's linux-perf) for the
# commands that record the scheduler.
#
#   bash tools/install.sh [COMMAND...]   (pictures, timeline, ...; none: all)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

need=()
if ! [ -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import matplotlib, PIL, rich' 2>/dev/null; then
  need+=(python3 python3-matplotlib python3-pil python3-rich)
fi
wants() { [ $# -eq 0 ] || [[ " $* " == *" timeline "* || " $* " == *" policies "* ]]; }
if wants "$@"; then
  command -v perf >/dev/null || need+=(linux-perf)
  command -v taskset >/dev/null || need+=(util-linux)
fi
bash "$here/../scripts/apt-install.sh" "${need[@]}"
