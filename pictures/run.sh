#!/usr/bin/env bash
# `make pictures`: runs the release program many times in each setting and
# draws what the scheduler did, into build/pictures/. Every argument goes
# through to make_pictures.py, for example
#
#   bash pictures/run.sh --runs 100 --settings one-pipe,one-pty --time-limit 5
#
# (`bash pictures/run.sh --help` lists them). Ends non-zero when a run broke
# an expectation or the command could not start.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
exec /usr/bin/python3 "$here/make_pictures.py" "$@"
