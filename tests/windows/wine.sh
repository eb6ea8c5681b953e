#!/usr/bin/env bash
# Runs a Windows program of the build under wine: CTest's emulator for the
# cross-built tests, and the runner of the wine cases. One wine prefix per
# build folder (ORVA_WINEPREFIX), quiet, and without wine's offers to
# install Mono and Gecko, which the programs do not use.
set -euo pipefail
export WINEPREFIX=${ORVA_WINEPREFIX:?the wine prefix of the build}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
