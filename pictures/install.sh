#!/usr/bin/env bash
# Installs what the pictures command and its tests need, when it is missing:
# Debian's Python with matplotlib (and Pillow, which it brings) and rich.
# They serve the system's interpreter, /usr/bin/python3, which is the one
# used whatever python3 the PATH finds first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if ! [ -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import matplotlib, PIL, rich' 2>/dev/null; then
  bash "$here/../scripts/apt-install.sh" python3 python3-matplotlib python3-pil python3-rich
fi
