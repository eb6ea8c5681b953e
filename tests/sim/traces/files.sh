#!/bin/sh
# Makes in DIR the files the VM's traced commands read, byte for byte as the
# VM makes them under /work: the firmware and the loader.
set -e
awk 'BEGIN { for (i = 0; i < 400; i++) printf "%08d", i * 7919 }' >"$1/small.bin"
awk 'BEGIN { for (i = 0; i < 700; i++) printf "LOADER%04d", i }' >"$1/RunRAM_UpdateFW.bin"
