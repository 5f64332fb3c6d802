# shellcheck shell=bash
# Sourced, not run: sets up Wine for running the Windows program and its tests.
#
#   source scripts/wine-env.sh [BUILD_DIR]   (default: build/windows)
#
# Gives the run a private prefix under the build directory, creates it once up
# front and keeps one wine server for the whole run. Tests started in parallel
# against a prefix that is still being created fail with connection resets,
# and a server that stops between tests makes every test pay its start again.
# Source it before `ctest --preset windows` or before running the end-to-end
# tests against vlakna.exe under Wine; call vlakna_wine_stop when done.

_vlakna_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_vlakna_build="${1:-$_vlakna_root/build/windows}"
mkdir -p "$_vlakna_build"

WINEPREFIX="$(cd "$_vlakna_build" && pwd)/wineprefix"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer dialog may block an unattended start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# 32-bit programs only: the prefix needs no 64-bit half.
export WINEARCH=win32

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-env: creating the Wine prefix $WINEPREFIX" >&2
  _vlakna_start=$SECONDS
  wineboot --init >/dev/null 2>&1 </dev/null
  wineserver -w
  echo "wine-env: prefix ready in $((SECONDS - _vlakna_start)) s" >&2
fi

# A server that stays up until it is told to stop, for every run after this.
# One left running from before may be about to exit, or hold handles of its
# own: it is replaced.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
# The first program under a new server starts Wine's background services,
# which keep that program's standard handles open for as long as the server
# lives: a test whose output is read through a pipe would wait for them for
# ever. Start them here, on the null device.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

vlakna_wine_stop() {
  wineserver -k 2>/dev/null || true
}
