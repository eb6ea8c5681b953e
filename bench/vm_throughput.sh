#!/usr/bin/env bash
# Throughput of orva-usb send through hidraw against a plain C write() loop
# to the same node, in one boot of the test VM. Prints both and their ratio.
# Usage: bench/vm_throughput.sh [BUILD_DIR]   (after ./test.sh or a build of build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target orva-usb uhid-horn hidraw-write-loop >/dev/null
bash "$here/../tests/vm/run_vm.sh" "$build" bench
