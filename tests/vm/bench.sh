#!/bin/sh
# Throughput inside the VM: orva-usb send of 2 MiB against a plain C loop of
# 65-byte write() calls to the same hidraw node, in the same boot.
now() { cut -d' ' -f1 /proc/uptime | tr -d .; }
uhid-horn --realtime --sink >/tmp/horn.out 2>&1 &
horn=$!
while [ ! -e /dev/hidraw0 ]; do sleep 0.05; done
dd if=/dev/zero of=/work/2mib.bin bs=1024 count=2048 2>/dev/null
: > /work/empty.bin
# The start-up of orva-usb (loading Qt, scanning, the header report) alone.
s0=$(now)
orva-usb send /work/empty.bin >/dev/null || echo "ORVA-BENCH empty send failed"
s1=$(now)
t0=$(now)
orva-usb send /work/2mib.bin >/dev/null || echo "ORVA-BENCH send failed"
t1=$(now)
loop=$(hidraw-write-loop /dev/hidraw0 32768)
kill -TERM $horn; wait $horn
awk -v s="$((t1 - t0))" -v e="$((s1 - s0))" -v l="$loop" 'BEGIN {
  send = s / 100.0; start = e / 100.0
  printf "ORVA-BENCH orva-usb send 2 MiB: %.2f s (of which start-up %.2f s); C write() loop, 32768 x 65 bytes: %.2f s\n", send, start, l
  printf "ORVA-BENCH ratio send/loop %.2f; without start-up %.2f\n", (l > 0 ? send / l : 0), (l > 0 ? (send - start) / l : 0)
}'
