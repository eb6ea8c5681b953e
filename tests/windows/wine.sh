#!/usr/bin/env bash
# Runs a Windows program of the build under wine: CTest's emulator for the
# cross-built tests, and the runner of the wine cases. One wine prefix per
# build folder (ORVA_WINEPREFIX), quiet, and without wine's offers to
# install Mono and Gecko, which the programs do not use.
#   wine.sh PROGRAM [ARGUMENTS...]   the program under wine
#   wine.sh --server OPTIONS...      the wineserver of the same prefix: -k ends
#                                    every program running in it, -w waits
#                                    until all have ended
#   wine.sh --fonts                  gives the prefix the fonts the window is
#                                    designed with (once, after wineboot)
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
if [ "${1:-}" = --fonts ]; then
  # Wine's GDI answers Qt's requests for Arial and the other faces of the
  # window with a URW serif face, so the window's texts take other widths
  # than on Linux. Each face is replaced here by the one fontconfig gives the
  # Linux build for it (Liberation Sans, with Arial's metrics, for Arial):
  # wine takes a replacement from this key, and from nowhere else that works
  # (FontSubstitutes and fonts linked as arial*.ttf do not).
  for face in "Arial" "Arial Black" "MS Sans Serif" "Tahoma"; do
    given=$(fc-match -f '%{family[0]}' "$face") || { echo "wine.sh: no fc-match (Debian package fontconfig)" >&2; exit 1; }
    # Once more after the server has settled: a prefix still being made
    # may refuse the first write.
    "$0" reg.exe add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "$given" /f >/dev/null ||
      { "$0" --server -w || true; "$0" reg.exe add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "$given" /f >/dev/null; } ||
      { echo "wine.sh: reg.exe cannot write the font replacement for $face" >&2; exit 1; }
  done
  exit 0
fi
loader=$(first_of wine /usr/lib/wine/wine64) ||
  { echo "wine.sh: no wine (Debian package wine64)" >&2; exit 127; }
# The loader by its own path starts the programs' child processes too.
if [ "$loader" = /usr/lib/wine/wine64 ]; then export WINELOADER=${WINELOADER:-$loader}; fi
exec "$loader" "$@"
