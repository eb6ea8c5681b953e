#!/usr/bin/env bash
# The installer under wine, in a copy of the build's wine prefix: a silent
# install puts the programs in Program Files\orva-usb, their folder on the
# system's PATH (orva-usb --simulate info runs from a command prompt by its
# name alone), the Start menu's two entries and an entry in "Apps"; a silent
# removal takes every file and registry key it made away again, and gives
# PATH back as it was.
#   msi_case.sh BUILD_DIR
# Environment: ORVA_WINEPREFIX (the build's prefix, copied).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
msi=$(ls "$build"/orva-usb-*-x64.msi 2>/dev/null | head -1)
[ -n "$msi" ] || { echo "SKIP: no installer in $build (scripts/windows.sh builds it beside the zip)"; exit 77; }
work=$(mktemp -d)
trap 'ORVA_WINEPREFIX=$work/prefix "$here/wine.sh" --server -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cp -a "${ORVA_WINEPREFIX:?}" "$work/prefix" || fail "cannot copy the wine prefix"
export ORVA_WINEPREFIX=$work/prefix
wine=$here/wine.sh
# Programs find nothing of the build's on wine's search path.
unset WINEPATH
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_value() { "$wine" reg.exe query "$environment" /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
# The files under drive_c (Windows Installer's own cache of packages left
# out) and the registry's keys, once wine has written its registry out.
snapshot() {
  "$wine" --server -w
  (cd "$ORVA_WINEPREFIX" && find drive_c -path drive_c/windows/Installer -prune -o -print | sort >"$work/files.$1" &&
    cat system.reg user.reg | grep '^\[' | sed 's/\] [0-9]*$/]/' | sort >"$work/keys.$1")
}

path_before=$(path_value)
snapshot before
"$wine" msiexec /i "$msi" /qn >"$work/install.log" 2>&1 || fail "msiexec /i: status $?: $(tr -d '\r' <"$work/install.log")"
snapshot installed
installed=$(comm -13 "$work/files.before" "$work/files.installed")
for f in "Program Files/orva-usb/orva-usb.exe" "Program Files/orva-usb/ORVA_USB.exe" "Program Files/orva-usb/platforms/qwindows.dll"; do
  grep -qxF "drive_c/$f" <<<"$installed" || fail "not installed: $f (installed: $(echo "$installed" | head -30))"
done
# The package is for every user (ALLUSERS=1); wine's msiexec still puts the
# Start menu's entries into the installing user's menu.
for f in "ORVA USB.lnk" "ORVA USB command prompt.lnk"; do
  grep -q "/Start Menu/Programs/ORVA USB/$f\$" <<<"$installed" || fail "no Start menu entry $f"
done
grep -q 'CurrentVersion\\\\Uninstall\\\\{' "$work/keys.installed" || fail "no entry in Apps (Uninstall key)"
case "$(path_value)" in
  *'C:\Program Files\orva-usb\') ;;
  *) fail "PATH does not end with the install folder: $(path_value)" ;;
esac
info=$(cd "$work" && ORVA_RECORD=off "$wine" cmd.exe /c "orva-usb --simulate info" 2>&1 | tr -d '\r')
grep -q 'Modbus RTU:  Device Address: 1,' <<<"$info" || fail "orva-usb by its name from a command prompt: $info"

"$wine" msiexec /x "$msi" /qn >"$work/remove.log" 2>&1 || fail "msiexec /x: status $?: $(tr -d '\r' <"$work/remove.log")"
snapshot removed
left=$(comm -13 "$work/files.before" "$work/files.removed")
[ -z "$left" ] || fail "left after the removal: $left"
# Windows Installer's own containers stay once made (on Windows they are
# always there); anything of this package's would be a key below them.
left=$(comm -13 "$work/keys.before" "$work/keys.removed" |
  grep -vx '\[Software\\\\Classes\\\\Installer\\\\\(Features\|Products\|UpgradeCodes\)\]' |
  grep -vx '\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\\(UpgradeCodes\|UserData\\\\S-1-5-18\\\\\(Components\|Products\)\)\]')
[ -z "$left" ] || fail "registry keys left after the removal: $left"
# Wine's removal of a PATH part leaves its separator behind.
path_after=$(path_value)
[ "${path_after%;}" = "$path_before" ] || fail "PATH was '$path_before', is '$path_after' after the removal"
echo "PASS: $(grep -c . <<<"$installed") files and folders installed and removed; orva-usb ran from PATH: $(grep -m1 Firmware <<<"$info")"
