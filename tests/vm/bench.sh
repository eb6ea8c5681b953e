#!/bin/sh
# Throughput on the USB path inside the VM: orva-usb send of 2 MiB against a
# plain C loop of 65-byte write() calls to the same hidraw node, both through
# usbhid to gadget-horn on dummy_hcd, alternating, ROUNDS rounds in one boot.
# Times are the guest's (run_vm.sh runs the benchmark on qemu's instruction
# counter, so they do not follow the host's load). dummy_hcd's frames are
# 1 ms of guest time.
rounds=$(cat /etc/bench-rounds 2>/dev/null || echo 3)
reports=32768  # 2 MiB in 64-byte reports
secs() { cut -d' ' -f1 /proc/uptime; }

gadget-horn --sink >/tmp/horn.out 2>/tmp/horn.err &
horn=$!
i=0
while [ -z "$(ls /sys/class/hidraw)" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
node=/dev/$(ls /sys/class/hidraw | head -1)
[ "$node" != /dev/ ] || { echo "ORVA-BENCH no horn: $(cat /tmp/horn.err)"; exit 1; }
dd if=/dev/zero of=/work/2mib.bin bs=1024 count=2048 2>/dev/null
: > /work/empty.bin

r=1
while [ $r -le "$rounds" ]; do
  # The start-up of orva-usb (loading Qt, scanning, the header report) alone.
  s0=$(secs); orva-usb send /work/empty.bin >/dev/null || echo "ORVA-BENCH empty send failed"; s1=$(secs)
  t0=$(secs); orva-usb send /work/2mib.bin >/dev/null || echo "ORVA-BENCH send failed"; t1=$(secs)
  loop=$(hidraw-write-loop "$node" $reports) || echo "ORVA-BENCH write() loop failed"
  u0=$(secs); orva-usb --trace /tmp/send.trace send /work/2mib.bin >/dev/null || echo "ORVA-BENCH traced send failed"; u1=$(secs)
  echo "$r $s0 $s1 $t0 $t1 $loop $u0 $u1" >>/tmp/rounds
  r=$((r + 1))
done
kill -TERM $horn
wait $horn

awk -v n=$reports '
  { start = $3 - $2; send = $5 - $4; loop = $6; traced = $8 - $7; tr += traced
    printf "ORVA-BENCH round %d: orva-usb send 2 MiB %.2f s (start-up %.2f s), write() loop %d reports %.2f s, ratio %.2f\n",
           $1, send, start, n, loop, send / loop
    s += send; st += start; l += loop; k++ }
  END {
    send = s / k / n * 1e6; bare = (s - st) / k / n * 1e6; loop = l / k / n * 1e6
    printf "ORVA-BENCH guest time per report, mean of %d rounds: orva-usb send %.1f us (%.1f us without its start-up), write() loop %.1f us\n",
           k, send, bare, loop
    printf "ORVA-BENCH reports per 1 ms USB frame: orva-usb send %.2f (%.2f without start-up), write() loop %.2f\n",
           1000 / send, 1000 / bare, 1000 / loop
    printf "ORVA-BENCH ratio send/loop %.3f; without start-up %.3f\n", s / l, (s - st) / l
    printf "ORVA-BENCH ratio traced/send %.3f (send --trace %.2f s, send %.2f s, mean of %d rounds)\n", tr / s, tr / k, s / k, k
  }' /tmp/rounds
