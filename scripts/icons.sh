#!/usr/bin/env bash
# Renders the icon packaging/orva-usb.svg into the PNG sizes the window
# carries (packaging/icons/) and the .ico of the Windows programs. Run after
# changing the SVG, and commit the results; needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../packaging"
# The window's title bar and task switcher use up to 64 pixels; Explorer up to 256.
render() { convert -background none -density 300 orva-usb.svg -resize "$1x$1" -strip "PNG32:$2"; }
for s in 16 24 32 48 64; do render "$s" "icons/orva-usb-$s.png"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render 256 "$work/256.png"
convert icons/orva-usb-16.png icons/orva-usb-24.png icons/orva-usb-32.png icons/orva-usb-48.png \
        "$work/256.png" windows/orva-usb.ico
