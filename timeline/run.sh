#!/usr/bin/env bash
# `make timeline`: runs the release program once under the kernel's record
# (perf) and draws what the scheduler did, into build/timeline/. Every
# argument goes through to make_timeline.py, for example
#
#   bash timeline/run.sh --setting one-pty --out /tmp/timeline
#
# (`bash timeline/run.sh --help` lists them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
exec /usr/bin/python3 "$here/make_timeline.py" "$@"
