#!/usr/bin/env bash
# The Windows build against horns on the kernel's HID and USB stack: wine
# inside the test VM (tests/vm/run_vm.sh ... wine), where wine's HID bus
# driver passes the guest's hidraw devices to Windows programs, so that
# orva-usb.exe and ORVA_USB.exe reach the uhid and gadget horns through
# Windows' own HID API. The cases are in vm_cases.sh; this prepares them and
# boots the VM once for all of them.
#
# Wine's prefix is made here on the host (wineboot takes a while) and packed
# for the guest, its copies of wine's own DLLs replaced by links to them: the
# guest sees this machine's root, read-only, and unpacks the prefix into its
# memory.
#
# Usage: vm.sh OUT_DIR   (ORVA_WINDOWS_BIN, ORVA_LINUX_BIN, ORVA_TEST_SERVICE_KEY)
# Exit status 77 with the reason in OUT_DIR/skipped when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
windows_bin=${ORVA_WINDOWS_BIN:?}
linux_bin=${ORVA_LINUX_BIN:-}
rm -f "$out/skipped" "$out/console.log"

unavailable() {
  if [ "${CI:-}" = true ]; then
    echo "wine VM: failed: $1 (under CI=true these cases must run)"
    exit 1
  fi
  echo "wine VM: skipped: $1" | tee "$out/skipped"
  exit 77
}
[ -x "$linux_bin/gadget-horn" ] && [ -x "$linux_bin/uhid-horn" ] ||
  unavailable "no Linux build with gadget-horn and uhid-horn in '$linux_bin' (./test.sh builds it first)"

# --- the prefix, made once per wine version and recipe ---------------------
wine_version=$(ORVA_WINEPREFIX=$out/unused "$here/wine.sh" --version 2>/dev/null | tr -d '\r') ||
  unavailable "wine does not start here (Debian package wine64)"
key=$(printf '%s\n' "$wine_version" "$(sha256sum <"$0")" "$(sha256sum <"$here/wine.sh")" | sha256sum | cut -c1-10)
tarball=$out/prefix-$key.tar
if [ ! -s "$tarball" ]; then
  rm -f "$out"/prefix-*.tar
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ORVA_WINEPREFIX=$work/prefix
  echo "wine VM: making the wine prefix ($wine_version)"
  xvfb-run -a "$here/wine.sh" wineboot.exe --init >"$work/wineboot.log" 2>&1
  # Wine starts its udev/hidraw bus only when its SDL bus does not start, and
  # that start reports success even without libSDL2: SDL is switched off.
  # Its evdev bus is not wanted either (the guest's own input devices).
  winebus='HKLM\System\CurrentControlSet\Services\winebus'
  "$here/wine.sh" reg.exe add "$winebus" /v "Enable SDL" /t REG_DWORD /d 0 /f >>"$work/wineboot.log" 2>&1 &&
    "$here/wine.sh" reg.exe add "$winebus" /v DisableInput /t REG_DWORD /d 1 /f >>"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log"; echo "wine VM: cannot set up the wine prefix"; exit 1; }
  "$here/wine.sh" --fonts >>"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log"; echo "wine VM: cannot set up the wine prefix's fonts"; exit 1; }
  "$here/wine.sh" --server -w
  # Its copies of wine's DLLs become links to the same files.
  winelib=$(dirname "$(readlink -f /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll)")/..
  winelib=$(cd "$winelib" && pwd)
  while IFS= read -r -d '' f; do
    name=${f##*/}
    for dir in x86_64-windows i386-windows; do
      if [ -f "$winelib/$dir/$name" ] && cmp -s "$f" "$winelib/$dir/$name"; then
        ln -sf "$winelib/$dir/$name" "$f"
        break
      fi
    done
  done < <(find "$ORVA_WINEPREFIX/drive_c" -type f -print0)
  tar -C "$ORVA_WINEPREFIX" -cf "$tarball.tmp" . && mv "$tarball.tmp" "$tarball"
  echo "wine VM: prefix packed into $(du -h "$tarball" | cut -f1)"
fi

# --- the cases' settings, and the boot -------------------------------------
cat >"$out/wine.env" <<EOS
ORVA_REPO='$repo'
ORVA_WINE_CASES='$here/vm_cases.sh'
ORVA_WINDOWS_BIN='$windows_bin'
ORVA_LINUX_BIN='$linux_bin'
ORVA_PREFIX_TAR='$tarball'
ORVA_CASES_KEY='${ORVA_TEST_SERVICE_KEY:-}'
ORVA_WINE_VERBOSE='${ORVA_WINE_VERBOSE:-}'
EOS
# Some 300 s on a quiet host; the cases stretch their bounds on a busy one
# (vm_cases.sh's pace), and so does this.
ORVA_VM_WINE_ENV=$out/wine.env ORVA_VM_TIMEOUT=${ORVA_VM_TIMEOUT:-1000} \
  bash "$repo/tests/vm/run_vm.sh" "$(dirname "$linux_bin")" wine "$out" || exit $?
exec bash "$repo/tests/vm/check_case.sh" "$out/console.log" wine-boot
