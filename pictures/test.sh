#!/usr/bin/env bash
# The pictures command's tests (part of `make test`): the checker against
# recorded outputs, and the whole command, with a few runs per setting,
# against the release program and a stand-in that breaks the rules.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
exec bash "$here/../scripts/python-tests.sh" "$here" "$@"
