#!/usr/bin/env bash
# Runs a Windows program of the build under wine: CTest's emulator for the
# cross-built tests, and the runner of the wine cases. One wine prefix per
# build folder (ORVA_WINEPREFIX), quiet, and without wine's offers to
# install Mono and Gecko, which the programs do not use.
#   wine.sh PROGRAM [ARGUMENTS...]   the program under wine
#   wine.sh --server OPTIONS...      the wineserver of the same prefix: -k ends
#                                    every program running in it, -w waits
#                                    until all have ended
# Debian's wine64 installed without its recommends (the package wine) puts
# neither wine nor wineserver on PATH: then its loader and server are taken
# from /usr/lib/wine, as Debian's own wine and wineserver commands do.
set -euo pipefail
export WINEPREFIX=${ORVA_WINEPREFIX:?the wine prefix of the build}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The first of the commands that is there, as a path.
first_of() {
  local c
  for c in "$@"; do command -v "$c" && return 0; done
  return 1
}

if [ "${1:-}" = --server ]; then
  shift
  server=$(first_of wineserver /usr/lib/wine/wineserver /usr/lib/wine/wineserver64) ||
    { echo "wine.sh: no wineserver (Debian package wine64)" >&2; exit 127; }
  exec "$server" "$@"
fi
loader=$(first_of wine /usr/lib/wine/wine64) ||
  { echo "wine.sh: no wine (Debian package wine64)" >&2; exit 127; }
# The loader by its own path starts the programs' child processes too.
if [ "$loader" = /usr/lib/wine/wine64 ]; then export WINELOADER=${WINELOADER:-$loader}; fi
exec "$loader" "$@"
