#!/usr/bin/env bash
# Builds libmodbus's own RTU unit-test server (tests/unit-test-server.c,
# server ID 17, 115200 8N1) from Debian's source package of the installed
# libmodbus, linked against that installed libmodbus (the same version), once,
# into a cache outside the clone (ORVA_LIBMODBUS_CACHE, by default
# ~/.cache/orva-usb/libmodbus). Prints the program's path.
#
#   libmodbus_server.sh
#
# Exit status 77, after the reason: the source cannot be had (offline, or apt
# has no deb-src lines: scripts/setup.sh adds them) or a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "$*"
  exit 77
}
version=$(dpkg-query -W -f='${source:Version}' libmodbus-dev 2>/dev/null) ||
  skip "libmodbus-dev is not installed"
command -v dpkg-source >/dev/null || skip "dpkg-source is missing (package dpkg-dev; scripts/setup.sh installs it)"
command -v cc >/dev/null || skip "no C compiler (cc)"
cache=${ORVA_LIBMODBUS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orva-usb/libmodbus}
server=$cache/$version/unit-test-server
mkdir -p "$cache"
# One build at a time; the test cases run in processes of their own.
exec 9>"$cache/.lock"
flock 9
if [ ! -x "$server" ] || [ "$here/rtu_device.c" -nt "$server" ]; then
  downloads=$cache/sources
  dsc=$downloads/libmodbus_${version#*:}.dsc
  if [ ! -f "$dsc" ]; then
    mkdir -p "$downloads"
    (cd "$downloads" && apt-get source --download-only -qq "libmodbus=$version" >"$cache/fetch.log" 2>&1) || true
    [ -f "$dsc" ] || skip "cannot fetch Debian's source of libmodbus $version (offline, or no deb-src lines in apt's sources: scripts/setup.sh adds them): $(grep -m1 '^E:' "$cache/fetch.log" || true)"
  fi
  work=$cache/work
  rm -rf "$work"
  mkdir -p "$work"
  dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null
  tests=$work/src/tests
  # What configure would make of the header: both standard headers exist.
  sed -e 's/@HAVE_INTTYPES_H@/1/' -e 's/@HAVE_STDINT_H@/1/' "$tests/unit-test.h.in" >"$tests/unit-test.h"
  mkdir -p "$cache/$version"
  # shellcheck disable=SC2046
  cc -O1 -w -I"$tests" $(pkg-config --cflags libmodbus) -Dmain=unit_test_server_main -c "$tests/unit-test-server.c" \
    -o "$work/unit-test-server.o"
  # shellcheck disable=SC2046
  cc -O1 -Wall $(pkg-config --cflags libmodbus) "$here/rtu_device.c" "$work/unit-test-server.o" \
    -Wl,--wrap=modbus_new_rtu $(pkg-config --libs libmodbus) -o "$server.new"
  mv "$server.new" "$server"
  rm -rf "$work"
fi
echo "$server"
