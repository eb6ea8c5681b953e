#!/usr/bin/env bash
# Builds the Windows installer from the Windows zip, with wixl (Debian's
# package wixl): every file of the zip's folder, as packaging/windows/orva-usb.wxs
# describes the rest.
#   scripts/msi.sh ZIP OUT.msi
set -euo pipefail
zip=$(realpath "$1")
out=$(realpath -m "$2")
repo=$(cd "$(dirname "$0")/.." && pwd)
command -v wixl >/dev/null || { echo "msi.sh: no wixl (Debian package wixl)" >&2; exit 1; }
command -v msibuild >/dev/null || { echo "msi.sh: no msibuild (Debian package msitools)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
folder=$(ls -d "$work"/orva-usb-*-win64)
version=${folder##*/orva-usb-}
version=${version%-win64}
# The zip's files, each a component of its own under the install folder.
(cd "$work" && find "${folder##*/}" -type f | sort |
  wixl-heat -p "${folder##*/}/" --component-group ProgramFiles --directory-ref INSTALLDIR \
    --var var.SourceDir --win64 >"$work/files.wxs")
# wixl takes the files' paths relative to the folder it runs in.
cp "$repo/packaging/windows/orva-usb.wxs" "$repo/packaging/windows/orva-usb.ico" "$work/"
(cd "$work" && wixl -a x64 -D Win64=yes -D Version="$version" -D SourceDir="${folder##*/}" -D IconFile=orva-usb.ico \
  -o "$out.tmp" orva-usb.wxs files.wxs)
# The install folder at the end of the system's PATH while installed: an
# Environment row wixl cannot write ("=-*": set on install, removed on
# uninstall, the system's variable; "[~];" keeps what PATH holds), and the
# standard actions that apply it.
{
  printf 'Environment\tName\tValue\tComponent_\r\n'
  printf 's72\tl255\tL255\ts72\r\n'
  printf 'Environment\tEnvironment\r\n'
  printf 'PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tOnPath\r\n'
} >"$work/Environment.idt"
(cd "$work" && msibuild "$out.tmp" -i Environment.idt \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)")
mv "$out.tmp" "$out"
echo "Packaged $out"
