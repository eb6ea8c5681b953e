#!/usr/bin/env bash
# Takes the README's pictures of the window: ORVA_USB with the simulated horn,
# on a virtual X server (Xvfb) without a window manager, so the picture is
# the window's inside without a title bar.
#   scripts/screenshot.sh [OUTPUT [SIMULATION OPTIONS]]
#                          (default docs/window.png, the horn found)
#   scripts/screenshot.sh docs/window-reason.png openfail
#                          (a horn that cannot be opened: the reason shown)
#   scripts/screenshot.sh docs/window-horns.png horns=3
#                          (several horns: the list that chooses one)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1-}" = --inside-xvfb ]; then
  out=$2
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  # The simulated horn leaves no record in the user's data folder.
  ORVA_RECORD=off build/bin/ORVA_USB "--simulate=${3-}" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
  # The main window is the one of class ORVA_USB with a size beyond Qt's
  # 1x1 helper windows.
  id=""
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: ORVA_USB ended before its window showed" >&2; exit 1; }
    id=$(xwininfo -root -tree |
      sed -nE 's/^ *(0x[0-9a-f]+) .*\("ORVA_USB" "ORVA_USB"\) +([0-9]+)x[0-9]+\+.*/\1 \2/p' |
      awk '$2 > 1 { print $1; exit }')
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot: no ORVA_USB window within 10 s" >&2; exit 1; }
  # The window reads the horn 500 ms after it shows: give it time to show
  # the horn's settings.
  sleep 2
  kill -0 "$pid" 2>/dev/null || { echo "screenshot: ORVA_USB ended before the picture" >&2; exit 1; }
  # -strip: no time stamps in the file, so an unchanged window gives the same bytes.
  import -window "$id" -strip "$out"
  exit 0
fi

out=${1:-docs/window.png}
options=${2-}
bash scripts/setup.sh screenshot
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ORVA_USB
mkdir -p "$(dirname "$out")"
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -nolisten tcp" \
  bash "$0" --inside-xvfb "$out" "$options"
echo "screenshot: $out"
