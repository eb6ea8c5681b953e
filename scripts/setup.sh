#!/usr/bin/env bash
# Makes sure the Debian packages are installed: `setup.sh run` what building
# and running the tool needs (run.sh), `setup.sh test` that and what the
# tests need, the Debian package's build and checks included (test.sh);
# `setup.sh screenshot` what scripts/screenshot.sh needs besides `run`. As
# root it installs what is missing; otherwise it prints the apt-get line and
# stops. For the tests, as root, it also refreshes the package lists when
# they name no kernel for the VM tests, and adds deb-src lines when apt knows
# no source of the installed libmodbus (the bus tests build its own server).
set -euo pipefail
mode=${1:-test}
source "$(dirname "$0")/packages.sh"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libhidapi-dev libudev-dev libmodbus-dev libsqlite3-dev libpq-dev libarchive-dev
  fonts-liberation
)
if [ "$mode" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    qemu-system-x86 busybox-static cpio udev
    dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion
    postgresql
    chromium chromium-driver python3-selenium
  )
fi
if [ "$mode" = screenshot ]; then
  packages+=(xvfb xauth x11-utils imagemagick openbox xdotool chromium python3)
fi

ensure_packages "${packages[@]}"

[ "$mode" = test ] || exit 0

# The VM tests boot the kernel that linux-image-amd64 names; with empty or
# missing package lists apt names none. They are refreshed here, once, and
# never by a test. Offline, the tests use their cached kernel or are skipped.
deps=$(apt-cache depends linux-image-amd64 2>/dev/null || true)
case "$deps" in
  *"Depends: linux-image-"*) ;;
  *)
    if [ "$(id -u)" -eq 0 ] && [ $apt_updated = no ]; then
      apt-get update -qq ||
        echo "apt-get update failed: the VM tests will use a cached kernel or be skipped"
    fi ;;
esac

# The bus tests fetch Debian's source of the installed libmodbus (apt-get
# source, no root needed) and build its unit-test server; apt finds it only
# with deb-src lines. Offline, those tests are skipped.
modbus_source=$(dpkg-query -W -f='${source:Version}' libmodbus-dev)
if ! apt-cache showsrc libmodbus 2>/dev/null | grep -qx "Version: $modbus_source"; then
  if [ "$(id -u)" -eq 0 ]; then
    add_deb_src || echo "cannot add deb-src lines: the libmodbus server's bus tests will be skipped"
  else
    echo "note: apt knows no source of libmodbus $modbus_source; the libmodbus server's bus tests are skipped" \
         "until deb-src lines for Debian's archive are added (as root this script adds them)"
  fi
fi
