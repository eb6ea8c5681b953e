#!/usr/bin/env bash
# The tool against baselines measured in the same run, one row each:
#   what | baseline | ours | ratio | goal | PASS or MISS
# Exits non-zero when a row misses its goal. Builds what it needs in build/.
# Usage: bench/run.sh [--no-vm]    ORVA_BENCH_ROUNDS sets the rounds (default 11)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$root/build
vm=yes
[ "${1:-}" = --no-vm ] && vm=no

bash "$root/scripts/setup.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# What run.py runs, and the programs the VM boots with besides orva-usb
# (tests/vm/prepare.sh copies them in).
cmake --build "$build" --target ORVA_USB orva-usb minimal-window minimal-core flash-stall history-window \
  uhid-horn gadget-horn hidraw-write-loop >/dev/null
# The window's flash is measured under a window manager, as people see it.
source "$root/scripts/packages.sh"
ensure_packages xvfb xauth openbox sqlite3

# A display of our own, at 96 dpi so that Qt does not scale. It ends with
# this script, however that ends, and so does the VM benchmark's output.
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
vmlog=/dev/null
clean_up() {
  local status=$?
  kill "${openbox:-}" "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  [ "$vmlog" = /dev/null ] || rm -f "$vmlog"
  exit $status
}
trap clean_up EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
openbox=$!

if [ $vm = yes ]; then
  vmlog=$(mktemp)
  ORVA_BENCH_ROUNDS=${ORVA_VM_BENCH_ROUNDS:-3} bash "$here/vm_throughput.sh" "$build" >"$vmlog" 2>&1 || {
    echo "bench: the VM benchmark did not run:"; tail -5 "$vmlog"; exit 1; }
fi

# Not exec'd: the display is this script's to end once the rows are out.
DISPLAY=$display QT_QPA_PLATFORM=xcb python3 "$here/run.py" "$build" "$vmlog"
