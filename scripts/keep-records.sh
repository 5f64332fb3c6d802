#!/usr/bin/env bash
# Makes the real records the page shows where its user may not record:
# fresh runs of `make timeline` and `make policies`, each trimmed to what the
# page (and `make timeline ARGS="--from FOLDER"`) reads, into
# tools/page/records/linux-MAJOR.MINOR/timeline/ and .../policies/, with a made.json
# and a README saying where, when and with which command each was made.
# Run as root (recording the scheduler and the real-time policies need it):
#
#   sudo bash scripts/keep-records.sh
#
# The two commands run with their defaults; their own output shows as it
# comes. What was kept before for this kernel is replaced only once both
# commands have succeeded.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cd "$repo"

[ "$(id -u)" -eq 0 ] || { echo "keep-records.sh: run it as root (sudo bash $0)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vlakna-keep-XXXXXX")
trap 'rm -rf "$work"' EXIT

make timeline ARGS="--out $work/timeline"
make policies ARGS="--out $work/policies"

export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$repo"
/usr/bin/python3 -m tools.page.kept_records "$work/timeline" timeline "make timeline"
/usr/bin/python3 -m tools.page.kept_records "$work/policies" policies "make policies"
