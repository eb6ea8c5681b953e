#!/bin/sh
# The cases run inside the VM against uhid-horn through the real HID stack.
# Each prints one line: ORVA-CASE <name> PASS, or ORVA-CASE <name> FAIL <why>.
key=$(cat /etc/service-key 2>/dev/null)
# The console is a terminal: without this, update would prompt for the key.
exec </dev/null

pass() { echo "ORVA-CASE $1 PASS"; }
fail() { echo "ORVA-CASE $1 FAIL $2"; }
now() { cut -d' ' -f1 /proc/uptime | tr -d .; }  # hundredths of a second since boot

# Starts the uhid horn with options and waits for its hidraw node.
start_horn() {
  uhid-horn --realtime --options "$1" >/tmp/horn.out 2>/tmp/horn.err &
  horn=$!
  i=0
  while [ ! -e /dev/hidraw0 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  [ -e /dev/hidraw0 ] || { echo "horn did not appear: $(cat /tmp/horn.err)"; return 1; }
}

# Stops the horn (if still there), leaves its state report in /tmp/horn.out
# and waits for its node to go.
stop_horn() {
  kill -TERM "$horn" 2>/dev/null
  wait "$horn" 2>/dev/null
  i=0
  while [ -e /dev/hidraw0 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}

# The part of a horn report that tells what it received and made of it.
received() { sed -n 's/.*\(received .*\)/\1/p' "$1"; }

# A firmware-sized file with known contents.
awk 'BEGIN { for (i = 0; i < 12000; i++) printf "%08d", i * 7919 }' > /work/fw.bin
awk 'BEGIN { for (i = 0; i < 700; i++) printf "LOADER%04d", i }' > /work/RunRAM_UpdateFW.bin

# --- list: the horn's product string and report lengths through hidapi
start_horn "product=ORVA Horn HID" || fail list "no horn"
out=$(orva-usb --json list 2>&1)
case "$out" in
  *'"input_report_length":65,"output_report_length":65,"path":"/dev/hidraw0","product":"ORVA Horn HID"'*'"target":true'*) pass list ;;
  *) fail list "$out" ;;
esac
txt=$(orva-usb list 2>&1)
case "$txt" in
  "* ORVA Horn HID Device VID="*"PID=FF21<== Get Target Device"*) pass list-text ;;
  *) fail list-text "$txt" ;;
esac

# --- info, and the trace shows report ID 0 put back in front of what hidraw read
out=$(orva-usb --trace /tmp/info.trace info 2>&1); status=$?
if [ $status -eq 0 ] && echo "$out" | grep -q 'Modbus RTU:  Device Address: 1,   Config: 115200,N,8,1'; then
  pass info
else
  fail info "status $status: $out"
fi
if grep -q '^W 65: 00 02 22 ' /tmp/info.trace && grep -q '^R 65: 00 ' /tmp/info.trace; then
  pass trace
else
  fail trace "$(cat /tmp/info.trace)"
fi

# --- set, read back by the tool and held by the horn
out=$(orva-usb set --address 17 --baud 9600 --parity even --stop 2 2>&1); status=$?
stop_horn
if [ $status -eq 0 ] && echo "$out" | grep -q 'Device Address: 17,   Config: 9600,E,8,2' &&
   grep -q 'address 17, baud 9600, parity 3, data bits 3, stop bits 1' /tmp/horn.out; then
  pass set
else
  fail set "status $status: $out / $(cat /tmp/horn.out)"
fi

# --- send and update: the same bytes as the simulated horn receives
start_horn "" || fail send "no horn"
orva-usb send /work/fw.bin >/dev/null 2>/tmp/send.err; status=$?
stop_horn
orva-usb --simulate=report send /work/fw.bin >/dev/null 2>/tmp/model.out
if [ $status -eq 0 ] && [ -n "$(received /tmp/horn.out)" ] && [ "$(received /tmp/horn.out)" = "$(received /tmp/model.out)" ]; then
  pass send
else
  fail send "status $status $(cat /tmp/send.err): $(received /tmp/horn.out) vs $(received /tmp/model.out)"
fi

if [ -z "$key" ]; then
  echo "ORVA-CASE update SKIP this build knows only the service key's digest"
  echo "ORVA-CASE vanish SKIP this build knows only the service key's digest"
else
start_horn "" || fail update "no horn"
ORVA_SERVICE_KEY=$key orva-usb update /work/fw.bin >/dev/null 2>/tmp/update.err; status=$?
stop_horn
ORVA_SERVICE_KEY=$key orva-usb --simulate=report update /work/fw.bin >/dev/null 2>/tmp/model.out
case "$(received /tmp/horn.out)" in
  *"image accepted, firmware of 96000 bytes")
    if [ $status -eq 0 ] && [ "$(received /tmp/horn.out)" = "$(received /tmp/model.out)" ]; then pass update
    else fail update "status $status $(cat /tmp/update.err): $(received /tmp/horn.out) vs $(received /tmp/model.out)"; fi ;;
  *) fail update "status $status $(cat /tmp/update.err): $(cat /tmp/horn.out)" ;;
esac

# --- the horn vanishing in the middle of an update: no jump, status 1
start_horn "drop=300" || fail vanish "no horn"
ORVA_SERVICE_KEY=$key orva-usb update /work/fw.bin >/dev/null 2>/tmp/vanish.err; status=$?
stop_horn
if [ $status -eq 1 ] && grep -q 'The horn was not restarted' /tmp/vanish.err && grep -q 'loader jumps 0' /tmp/horn.out; then
  pass vanish
else
  fail vanish "status $status $(cat /tmp/vanish.err) / $(cat /tmp/horn.out)"
fi
fi

# --- a horn that never answers: info ends within the read bound
start_horn "noreply" || fail noreply "no horn"
t0=$(now)
orva-usb info >/dev/null 2>/tmp/noreply.err; status=$?
t1=$(now)
stop_horn
took=$((t1 - t0))
if [ $status -eq 1 ] && grep -q 'did not answer' /tmp/noreply.err && [ $took -lt 400 ]; then
  pass noreply
else
  fail noreply "status $status after ${took}0 ms: $(cat /tmp/noreply.err)"
fi

# --- hot-plug: wait starts first, the horn appears a second later
orva-usb wait --timeout 20 >/tmp/wait.out 2>&1 &
waiter=$!
sleep 1
t0=$(now)
start_horn "" >/dev/null
wait "$waiter"; status=$?
t1=$(now)
stop_horn
if [ $status -eq 0 ] && grep -q '<== Get Target Device' /tmp/wait.out && [ $((t1 - t0)) -lt 500 ]; then
  pass hotplug
else
  fail hotplug "status $status after $((t1 - t0))0 ms: $(cat /tmp/wait.out)"
fi

# --- uhid has no flow control: a lost report would have shown above, but say so plainly
if dmesg | grep -q 'Output queue is full'; then fail uhid-queue "the kernel dropped output reports"; else pass uhid-queue; fi
