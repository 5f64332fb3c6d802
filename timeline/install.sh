#!/usr/bin/env bash
# Installs what the timeline command and its tests need, when it is missing:
# what the pictures need (Debian's Python with matplotlib), and perf, which
# Debian's linux-perf brings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/../pictures/install.sh"
command -v perf >/dev/null || bash "$here/../scripts/apt-install.sh" linux-perf
