#!/usr/bin/env bash
# Runs one of the Python tools' commands with the system's Python, after
# installing what it needs:
#
#   bash tools/run.sh COMMAND [OPTIONS...]   (e.g. timeline --setting one-pty)
#
# is `python3 -m tools.COMMAND OPTIONS...`; `--help` lists a command's options.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: bash tools/run.sh COMMAND [OPTIONS...]" >&2; exit 2; }
name=$1
shift

bash "$here/install.sh" "$name"
export PYTHONDONTWRITEBYTECODE=1 # nothing written into the source tree
export PYTHONPATH="$(dirname "$here")${PYTHONPATH:+:$PYTHONPATH}"
exec /usr/bin/python3 -m "tools.$name" "$@"
