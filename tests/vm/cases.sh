#!/bin/sh
# The cases run inside the VM against gadget-horn: the horn as a USB device on
# dummy_hcd's virtual controllers, enumerated by usbcore and driven by usbhid
# as hardware is. Each prints one line: ORVA-CASE <name> PASS, or
# ORVA-CASE <name> FAIL <why>. Every name given to pass is a CTest test
# vm.<name>: CMakeLists.txt takes the cases from here.
key=$(cat /etc/service-key 2>/dev/null)
# The console is a terminal: without this, update would prompt for the key.
exec </dev/null

. /horns.sh

# A firmware-sized file with known contents.
awk 'BEGIN { for (i = 0; i < 12000; i++) printf "%08d", i * 7919 }' > /work/fw.bin
awk 'BEGIN { for (i = 0; i < 700; i++) printf "LOADER%04d", i }' > /work/RunRAM_UpdateFW.bin

# --- usb: what the host enumerated: IDs, strings, full speed, usbhid on an
# interface with interrupt IN and OUT endpoints of 64 bytes
start_horn horn "product=ORVA Horn HID" || fail usb "no horn"
dev=$(usb_device_of "$(nodes_on dummy_udc.0)")
got="$(cat "$dev/idVendor" "$dev/idProduct" "$dev/manufacturer" "$dev/product" "$dev/serial" "$dev/speed" 2>&1 | paste -sd '|')"
eps=$(for e in "$dev"/*:1.0/ep_*; do echo "$(cat "$e/type") $(cat "$e/direction") $(cat "$e/wMaxPacketSize")"; done | sort | paste -sd '|')
driver=$(basename "$(readlink "$dev"/*:1.0/driver)")
# The vendor ID the tool was built for, from its simulated horn.
vid=$(orva-usb --simulate --json list | sed -n 's/.*"vendor_id":\([0-9]*\).*/\1/p')
want="$(printf '%04x' "$vid")|ff21|ORVA|ORVA Horn HID|0001|12"
if [ "$got" = "$want" ] && [ "$eps" = "Interrupt in 0040|Interrupt out 0040" ] && [ "$driver" = usbhid ]; then
  pass usb
else
  fail usb "device '$got' (want '$want'), endpoints '$eps', driver '$driver'"
fi

# --- list: the product string is the USB string descriptor's (the kernel's
# HID name puts the manufacturer's in front), the report lengths through hidapi
out=$(orva-usb --json list 2>&1)
hid_name=$(sed -n 's/^HID_NAME=//p' /sys/class/hidraw/hidraw0/device/uevent)
case "$hid_name|$out" in
  'ORVA ORVA Horn HID|'*'"input_report_length":65,"output_report_length":65,"path":"/dev/hidraw0","product":"ORVA Horn HID"'*'"target":true'*) pass list ;;
  *) fail list "HID name '$hid_name': $out" ;;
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
stop_horn horn
if [ $status -eq 0 ] && echo "$out" | grep -q 'Device Address: 17,   Config: 9600,E,8,2' &&
   grep -q 'address 17, baud 9600, parity 3, data bits 3, stop bits 1' /tmp/horn.out; then
  pass set
else
  fail set "status $status: $out / $(cat /tmp/horn.out)"
fi

# --- send and update: the same bytes as the simulated horn receives
start_horn horn "" || fail send "no horn"
orva-usb send /work/fw.bin >/dev/null 2>/tmp/send.err; status=$?
stop_horn horn
orva-usb --simulate=report send /work/fw.bin >/dev/null 2>/tmp/model.out
if [ $status -eq 0 ] && [ -n "$(received /tmp/horn.out)" ] && [ "$(received /tmp/horn.out)" = "$(received /tmp/model.out)" ]; then
  pass send
else
  fail send "status $status $(cat /tmp/send.err): $(received /tmp/horn.out) vs $(received /tmp/model.out)"
fi

if [ -z "$key" ]; then
  echo "ORVA-CASE update SKIP this build knows only the service key's digest"
  echo "ORVA-CASE update-verified SKIP this build knows only the service key's digest"
  echo "ORVA-CASE update-all SKIP this build knows only the service key's digest"
  echo "ORVA-CASE unplug SKIP this build knows only the service key's digest"
  echo "ORVA-CASE cancel SKIP this build knows only the service key's digest"
else
start_horn horn "" || fail update "no horn"
ORVA_SERVICE_KEY=$key orva-usb update /work/fw.bin >/dev/null 2>/tmp/update.err; status=$?
stop_horn horn
ORVA_SERVICE_KEY=$key orva-usb --simulate=report update /work/fw.bin >/dev/null 2>/tmp/model.out
case "$(received /tmp/horn.out)" in
  *"image accepted, firmware of 96000 bytes")
    if [ $status -eq 0 ] && [ "$(received /tmp/horn.out)" = "$(received /tmp/model.out)" ]; then pass update
    else fail update "status $status $(cat /tmp/update.err): $(received /tmp/horn.out) vs $(received /tmp/model.out)"; fi ;;
  *) fail update "status $status $(cat /tmp/update.err): $(cat /tmp/horn.out)" ;;
esac

# --- a verified update: after a valid image the gadget horn restarts into it
# (unbind, bind: a new USB device number, the new version in bcdDevice), and
# update waits for it to come back and answer with its new version
start_horn horn "fwafter=01.07" || fail update-verified "no horn"
before=$(cat "$(usb_device_of "$(nodes_on dummy_udc.0)")/devnum")
ORVA_SERVICE_KEY=$key orva-usb update /work/fw.bin >/tmp/verified.out 2>/tmp/verified.err; status=$?
dev=$(usb_device_of "$(nodes_on dummy_udc.0)")
after="$(cat "$dev/devnum" 2>/dev/null) $(cat "$dev/bcdDevice" 2>/dev/null)"
stop_horn horn
# Standard error, a log here, holds only the line that names the horn and the file.
if [ $status -eq 0 ] && grep -qx 'Firmware: 01.00 -> 01.07' /tmp/verified.out &&
   grep -q '^Updating .* with fw.bin (' /tmp/verified.err && [ "$(grep -vc '^Updating ' /tmp/verified.err)" -eq 0 ] &&
   [ "${after% *}" -gt "$before" ] && [ "${after#* }" = 0107 ] && grep -q 'image accepted' /tmp/horn.out; then
  pass update-verified "$(tail -1 /tmp/verified.out), USB device $before became ${after% *}"
else
  fail update-verified "status $status: $(cat /tmp/verified.out /tmp/verified.err) / device $before -> $after / $(cat /tmp/horn.err /tmp/horn.out)"
fi

# --- update --all: two horns on two controllers at once, each in its own
# thread through hidapi, each back with its own version
start_horn one "fwafter=01.07" dummy_udc.0 --serial 0001 && start_horn two "fwafter=02.01" dummy_udc.1 --serial 0002 ||
  fail update-all "no horns"
ORVA_SERVICE_KEY=$key orva-usb --json update --all /work/fw.bin >/tmp/all.out 2>/tmp/all.err; status=$?
stop_horn two
stop_horn one
out=$(cat /tmp/all.out)
case "$status|$out" in
  '0|{"horns":[{'*'"firmware_after":"01.07","firmware_before":"01.00"'*'"result":"updated"'*'"selector":"1"'*'"firmware_after":"02.01","firmware_before":"01.00"'*'"result":"updated"'*'"selector":"2"}]}')
    if grep -q 'image accepted' /tmp/one.out && grep -q 'image accepted' /tmp/two.out; then pass update-all
    else fail update-all "$(cat /tmp/one.out /tmp/two.out)"; fi ;;
  *) fail update-all "status $status: $out $(cat /tmp/all.err) / $(cat /tmp/one.err /tmp/two.err)" ;;
esac

# --- the horn unplugged in the middle of an update (its gadget unbound after
# 300 reports): status 1, one line that says where and why, no jump
start_horn horn "drop=300" || fail unplug "no horn"
ORVA_SERVICE_KEY=$key orva-usb update /work/fw.bin >/dev/null 2>/tmp/unplug.err; status=$?
stop_horn horn
if [ $status -eq 1 ] && [ "$(grep -vc '^Updating ' /tmp/unplug.err)" -eq 1 ] &&
   grep -q 'the horn stopped taking reports at offset [0-9]*: .' /tmp/unplug.err &&
   grep -q 'loader jumps 0' /tmp/horn.out; then
  pass unplug "$(cat /tmp/unplug.err)"
else
  fail unplug "status $status $(cat /tmp/unplug.err) / $(cat /tmp/horn.out)"
fi

# --- a cancel in the middle of an update: the rest of the transfer goes out
# as zero reports, no jump, status 143; the horn answers its information
# request right after, with the firmware it had. SIGTERM: a job this script
# starts in the background has SIGINT ignored, and the tool keeps it so
# (Ctrl-C takes the same way, as the host's tests show).
start_horn horn "" || fail cancel "no horn"
ORVA_SERVICE_KEY=$key orva-usb --trace /tmp/cancel.trace update /work/fw.bin >/dev/null 2>/tmp/cancel.err &
updating=$!
i=0
while [ "$(wc -l </tmp/cancel.trace 2>/dev/null || echo 0)" -lt 200 ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
kill -TERM $updating
wait $updating; status=$?
orva-usb info >/tmp/cancel-info.out 2>>/tmp/cancel.err; info=$?
stop_horn horn
if [ $status -eq 143 ] && [ $info -eq 0 ] && grep -q 'cancelling safely' /tmp/cancel.err &&
   grep -q 'the horn keeps its firmware' /tmp/cancel.err && grep -qx 'Firmware:    01.00' /tmp/cancel-info.out &&
   grep -q 'loader jumps 0, .*expecting 0 reports' /tmp/horn.out; then
  pass cancel "$(tail -1 /tmp/cancel.err)"
else
  fail cancel "status $status, info $info: $(cat /tmp/cancel.err /tmp/cancel-info.out) / $(cat /tmp/horn.out)"
fi
fi

# --- a horn that never answers: info ends within the read bound
start_horn horn "noreply" || fail noreply "no horn"
t0=$(now)
orva-usb info >/dev/null 2>/tmp/noreply.err; status=$?
t1=$(now)
stop_horn horn
took=$((t1 - t0))
if [ $status -eq 1 ] && grep -q 'did not answer' /tmp/noreply.err && [ $took -lt 400 ]; then
  pass noreply "$(cat /tmp/noreply.err)"
else
  fail noreply "status $status after ${took}0 ms: $(cat /tmp/noreply.err)"
fi

# Starts orva-usb wait, plugs the horn in a second later and waits for the
# waiter: status is its exit status, t0 and t1 the plug-in and its end.
plug_while_waiting() {
  orva-usb wait --timeout 20 >/tmp/wait.out 2>&1 &
  waiter=$!
  sleep 1
  t0=$(now)
  start_horn horn "" >/dev/null
  wait "$waiter"; status=$?
  t1=$(now)
}

# --- hot-plug: wait starts first, the horn is plugged in a second later
plug_while_waiting
stop_horn horn
if [ $status -eq 0 ] && grep -q '<== Get Target Device' /tmp/wait.out && [ $((t1 - t0)) -lt 500 ]; then
  pass hotplug
else
  fail hotplug "status $status after $((t1 - t0))0 ms: $(cat /tmp/wait.out)"
fi

# --- two horns on two controllers: each command goes to the one --device names
start_horn one "" dummy_udc.0 --serial 0001 && start_horn two "" dummy_udc.1 --serial 0002 || fail two-horns "no horns"
listed=$(orva-usb list 2>&1)
out=$(orva-usb --device 2 set --address 22 2>&1); status=$?
first=$(orva-usb --device 1 info 2>&1); status1=$?
# A program holds only the horn it uses: while a send holds horn 1, horn 2
# is free for another program.
dd if=/dev/zero of=/work/two.bin bs=1024 count=2048 2>/dev/null
orva-usb --device 1 send /work/two.bin >/dev/null 2>/tmp/two.err &
sender=$!
i=0
while ! grep -q FLOCK /proc/locks && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
beside=$(orva-usb --device 2 info 2>&1); status2=$?
kill -0 $sender 2>/dev/null; running=$?
wait $sender; status3=$?
stop_horn two
stop_horn one
if [ $status -eq 0 ] && [ $status1 -eq 0 ] && echo "$listed" | grep -q '\[--device 2 | /dev/hidraw1\]' &&
   echo "$first" | grep -q 'Device Address: 1,' &&
   grep -q 'address 1, ' /tmp/one.out && grep -q 'address 22, ' /tmp/two.out &&
   [ $running -eq 0 ] && [ $status2 -eq 0 ] && echo "$beside" | grep -q 'Device Address: 22,' && [ $status3 -eq 0 ]; then
  pass two-horns
else
  fail two-horns "status $status/$status1/$status2/$status3 running $running: $listed / $out / $first / $beside / $(cat /tmp/two.err) / $(cat /tmp/one.out) / $(cat /tmp/two.out)"
fi

# --- one program per horn: while a send holds the horn, a second program is
# refused at once, and the send goes on undisturbed
dd if=/dev/zero of=/work/lock.bin bs=1024 count=2048 2>/dev/null
start_horn horn "" || fail lock "no horn"
orva-usb send /work/lock.bin >/dev/null 2>/tmp/lock.err &
first=$!
i=0
while ! grep -q FLOCK /proc/locks && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
out=$(orva-usb info 2>&1); status=$?
kill -0 $first 2>/dev/null; running=$?
wait $first; status1=$?
stop_horn horn
if [ $running -ne 0 ]; then
  fail lock "inconclusive: the send had ended before the second program was done (make /work/lock.bin larger)"
elif [ $status -eq 1 ] && echo "$out" | grep -q 'the horn is in use by another program' &&
     [ $status1 -eq 0 ] && grep -q 'received 2097152 bytes' /tmp/horn.out; then
  pass lock "$out"
else
  fail lock "second program: status $status: $out; first: status $status1 $(cat /tmp/lock.err) / $(cat /tmp/horn.out)"
fi

# --- a horn that hangs in the middle of a send (it stops taking reports but
# stays plugged in): the write waits on the bus until usbhid gives up after
# 5 s, and the send fails with status 1 and one line that says where and why
start_horn horn "" dummy_udc.0 --stall-after 100 || fail stall "no horn"
t0=$(now)
orva-usb send /work/fw.bin >/dev/null 2>/tmp/stall.err; status=$?
t1=$(now)
stop_horn horn
if [ $status -eq 1 ] && [ "$(wc -l </tmp/stall.err)" -eq 1 ] &&
   grep -q 'the horn stopped taking reports at offset [0-9]*: .' /tmp/stall.err && [ $((t1 - t0)) -lt 1000 ]; then
  pass stall "after $((t1 - t0))0 ms: $(cat /tmp/stall.err)"
else
  fail stall "status $status after $((t1 - t0))0 ms: $(cat /tmp/stall.err)"
fi

# --- the kernel's answers as traces, for replays without the VM: each one
# goes to the console after a line "ORVA-TRACE NAME STATUS ARGS..." and
# before "ORVA-TRACE-END". tests/vm/traces.sh replays them on the host, and
# takes them in as the replay cases of tests/sim/traces.
awk 'BEGIN { for (i = 0; i < 400; i++) printf "%08d", i * 7919 }' > /work/small.bin
traced=0
# trace NAME ARGS...: runs orva-usb ARGS with a timed trace and prints it.
trace() {
  name=$1; shift
  ORVA_SERVICE_KEY=$key orva-usb --trace /tmp/$name.trace --trace-times "$@" >/dev/null 2>&1
  echo "ORVA-TRACE $name $? $*"
  cat /tmp/$name.trace
  echo "ORVA-TRACE-END"
  [ -s /tmp/$name.trace ] && traced=$((traced + 1))
}
start_horn horn "fw=01.07,address=9" || fail traces "no horn"
trace gadget-info info
trace gadget-set set --address 17 --baud 9600 --parity even --stop 2
[ -n "$key" ] && trace gadget-update update /work/small.bin --no-wait --loader /work/RunRAM_UpdateFW.bin
stop_horn horn
start_horn horn "noreply" || fail traces "no horn"
trace gadget-noreply info
stop_horn horn
start_horn horn "" dummy_udc.0 --stall-after 20 || fail traces "no horn"
trace gadget-stall send /work/small.bin
stop_horn horn
uhid-horn --options "replylen=40" >/tmp/uhid.out 2>/tmp/uhid.err &
uhid=$!
wait_count 1 all_nodes
trace uhid-short info
kill -TERM $uhid; wait $uhid
uhid-horn >/tmp/uhid.out 2>/tmp/uhid.err &
uhid=$!
wait_count 1 all_nodes
trace uhid-set set --address 5
kill -TERM $uhid; wait $uhid
if [ $traced -ge 6 ]; then pass traces "$traced traces"; else fail traces "only $traced traces were written"; fi

# --- the package's udev rule, applied by Debian's udev daemon. With it
# running the tool's wait listens to the daemon's events, sent once the rule
# has run.
/lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/tmp/udevd.err
i=0
while [ ! -e /run/udev/control ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
plug_while_waiting
if [ -e /run/udev/control ] && [ $status -eq 0 ] && grep -q '<== Get Target Device' /tmp/wait.out && [ $((t1 - t0)) -lt 500 ]; then
  pass hotplug-udev
else
  fail hotplug-udev "udevd: $(cat /tmp/udevd.err); wait: status $status after $((t1 - t0))0 ms: $(cat /tmp/wait.out)"
fi
# Another product of the vendor on USB, and a HID device that gives the
# horn's IDs with no USB device behind it (uhid): neither is the horn.
start_horn other "product=Other" dummy_udc.1 --product-id 0xff22
uhid-horn >/tmp/uhid.out 2>/tmp/uhid.err &
uhid=$!
wait_count 3 all_nodes
udevadm settle --timeout=10
tags=""
for n in $(ls /sys/class/hidraw | sort); do
  usb=$(usb_device_of "$n")
  what="uhid"
  [ -n "$usb" ] && what="usb:$(cat "$usb/idProduct")"
  tag=$(udevadm info --query=property --name=/dev/$n | grep -c '^CURRENT_TAGS=.*:uaccess:')
  tags="$tags $what=$tag"
done
kill -TERM $uhid; wait $uhid
stop_horn other
stop_horn horn
case "$tags" in
  *usb:ff21=1*) ;;
  *) tags="$tags (the horn lacks the tag)" ;;
esac
if [ "$(echo "$tags" | tr ' ' '\n' | sort | paste -sd ' ')" = " uhid=0 usb:ff21=1 usb:ff22=0" ]; then
  pass udev
else
  fail udev "tags:$tags; rule: $(cat /etc/udev/rules.d/*.rules | grep -v '^#')"
fi
udevadm control --exit
