#!/usr/bin/env bash
# Throughput on the USB path: orva-usb send of 2 MiB against a plain C loop
# of 65-byte write() calls, both through usbhid to gadget-horn on dummy_hcd,
# alternating rounds in one boot of the test VM on qemu's instruction counter.
# Prints each round, guest time per report, reports per 1 ms USB frame and
# the ratio send/loop.
# Usage: bench/vm_throughput.sh [BUILD_DIR]   (after ./test.sh or a build of build/)
# ORVA_BENCH_ROUNDS (default 3) and ORVA_VM_ICOUNT (default shift=0,sleep=off)
# change the rounds and qemu's -icount setting.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target orva-usb gadget-horn uhid-horn hidraw-write-loop >/dev/null
ORVA_VM_TIMEOUT=${ORVA_VM_TIMEOUT:-900} bash "$here/../tests/vm/run_vm.sh" "$build" bench
