#!/usr/bin/env bash
# The program links no C++ exception support: nothing in it throws, and C++'s
# throw and personality routine, with the library code and tables they bring
# (about 115 KB), would only make the program larger and a normal run touch
# more of it. A library call that can throw (std::string_view::substr, for
# one) pulls all of it in unseen.
#
#   bash tests/build/no_exception_support.sh NM PROGRAM
set -euo pipefail

nm=$1
program=$2
found=$("$nm" "$program" | grep -E ' (__cxa_throw|__gxx_personality_v0)$' || true)
if [ -n "$found" ]; then
  echo "the program links exception support:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no exception support in $program"
