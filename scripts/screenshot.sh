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
#   scripts/screenshot.sh --history [OUTPUT]
#                          (default docs/history.png: the History window's
#                          charts, over a record of simulated horns made for
#                          it, on Xvfb with openbox; xdotool types Ctrl+H)
#   scripts/screenshot.sh --report [OUTPUT]
#                          (default docs/report.png: the top of the report
#                          `orva-usb history --html` writes of that record,
#                          as headless Chromium renders it)
# ORVA_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVA_BUILD_DIR:-build}

# A record of simulated horns at three stations, spread over four days, in
# the new file $1: the one the report's browser test opens.
fill_record() {
  /usr/bin/python3 tests/report/record_fixture.py "$build/bin/orva-usb" "$1"
}

# The id of the first window of class ORVA_USB whose title matches $1 (an
# extended regular expression), wider than Qt's 1x1 helper windows; empty
# when there is none.
window_of() {
  xwininfo -root -tree |
    sed -nE 's/^ *(0x[0-9a-f]+) "'"$1"'": \("ORVA_USB" "ORVA_USB"\) +([0-9]+)x[0-9]+\+.*/\1 \2/p' |
    awk '$2 > 1 { print $1; exit }'
}

if [ "${1-}" = --history-inside-xvfb ]; then
  out=$2
  work=$(mktemp -d)
  export XDG_RUNTIME_DIR=$work
  openbox >/dev/null 2>&1 &
  wm=$!
  fill_record "$work/record.sqlite"
  ORVA_RECORD=$work/record.sqlite "$build/bin/ORVA_USB" --simulate= &
  pid=$!
  trap 'kill "$pid" "$wm" 2>/dev/null || true; rm -rf "$work"' EXIT
  main=""
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: ORVA_USB ended before its window showed" >&2; exit 1; }
    main=$(window_of '[^"]*')
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { echo "screenshot: no ORVA_USB window within 10 s" >&2; exit 1; }
  sleep 2
  xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+h
  id=""
  for _ in $(seq 100); do
    id=$(window_of History)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot: no History window within 10 s after Ctrl+H" >&2; exit 1; }
  # The charts' tab (Alt+H), its figures counted on the window's reader.
  xdotool windowactivate --sync "$id" key --clearmodifiers alt+h
  sleep 3
  import -window "$id" -strip "$out"
  exit 0
fi

if [ "${1-}" = --history ] || [ "${1-}" = --report ]; then
  mode=${1#--}
  out=${2:-docs/$mode.png}
  bash scripts/setup.sh screenshot
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  mkdir -p "$(dirname "$out")"
  if [ "$mode" = history ]; then
    cmake --build "$build" --target ORVA_USB orva-usb
    xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24 -nolisten tcp" \
      bash "$0" --history-inside-xvfb "$out"
  else
    cmake --build "$build" --target orva-usb
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    fill_record "$work/record.sqlite"
    XDG_RUNTIME_DIR=$work "$build/bin/orva-usb" --record "$work/record.sqlite" history --simulated --html "$work/report.html" >/dev/null
    # Chromium as root in a container: no sandbox; its profile in the work folder.
    HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work chromium --headless=new --no-sandbox --disable-gpu \
      --no-first-run --disable-extensions --disable-background-networking --disable-component-update \
      --hide-scrollbars --user-data-dir="$work/profile" --window-size=1000,1400 \
      --screenshot="$work/report.png" "file://$work/report.html" 2>/dev/null
    # -strip: no time stamps in the file.
    convert "$work/report.png" -strip "$out"
  fi
  echo "screenshot: $out"
  exit 0
fi

if [ "${1-}" = --inside-xvfb ]; then
  out=$2
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  # The simulated horn leaves no record in the user's data folder.
  ORVA_RECORD=off "$build/bin/ORVA_USB" "--simulate=${3-}" &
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ORVA_USB
mkdir -p "$(dirname "$out")"
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -nolisten tcp" \
  bash "$0" --inside-xvfb "$out" "$options"
echo "screenshot: $out"
