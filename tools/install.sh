#!/usr/bin/env bash
# Installs what the Python tools need, when it is missing, for the system's
# interpreter /usr/bin/python3 (the one the tools run with, whatever python3
# the PATH finds first): Debian's Python with matplotlib (and Pillow, which
# it brings) and rich for every command; perf (Debian's linux-perf), bpftrace,
# taskset and chrt for the commands that record the scheduler or change the
# policy;
# npm and Jinja2 (its templates) for the page, and a browser for its checks.
#
#   bash tools/install.sh [COMMAND...]   (pictures, timeline, ...; none: all)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

need=()
if ! [ -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import matplotlib, PIL, rich' 2>/dev/null; then
  need+=(python3 python3-matplotlib python3-pil python3-rich)
fi
# True when one of the commands named is wanted (every one when none is named).
wants() {
  local name
  [ ${#commands[@]} -eq 0 ] && return 0
  for name in "$@"; do
    [[ " ${commands[*]} " == *" $name "* ]] && return 0
  done
  return 1
}
commands=("$@")

# The commands that record the scheduler, or run the program under a policy.
if wants timeline policies page; then
  command -v perf >/dev/null || need+=(linux-perf)
  command -v bpftrace >/dev/null || need+=(bpftrace) # the scheduler's own state, beside perf
  command -v taskset >/dev/null || need+=(util-linux)
  command -v chrt >/dev/null || need+=(util-linux)
fi
# The page: npm, which installs its charting library (Apache ECharts, pinned in
# tools/page/package-lock.json) into build/page-library/; and, for its browser
# checks (the tests, or `bash tools/install.sh page-checks`), Debian's headless
# Chromium, its WebDriver and Selenium, and poppler to read its print back.
if wants page; then
  command -v npm >/dev/null || need+=(npm)
  /usr/bin/python3 -c 'import jinja2' 2>/dev/null || need+=(python3-jinja2) # the page's templates
fi
if wants page-checks; then
  command -v chromium >/dev/null || need+=(chromium)
  command -v chromedriver >/dev/null || need+=(chromium-driver)
  /usr/bin/python3 -c 'import selenium' 2>/dev/null || need+=(python3-selenium)
  command -v pdftotext >/dev/null || need+=(poppler-utils) # the page's print, read back
fi
bash "$here/../scripts/apt-install.sh" "${need[@]}"
