#!/usr/bin/env bash
# The Windows build's cases inside the test VM (tests/windows/vm.sh boots
# it): orva-usb.exe and ORVA_USB.exe under wine, whose HID bus driver passes
# the guest's hidraw devices to them, against uhid-horn and gadget-horn.
# This runs as root in the host's root (the guest's own /proc, /sys, /dev,
# /tmp and /run), its settings in the file $1. Each case prints one line:
# ORVA-CASE wine-<name> PASS, FAIL <why> or SKIP <why>; every name given to
# pass is a CTest test of build-windows/ (tests/windows/CMakeLists.txt).
set -u
# shellcheck disable=SC1090
source "$1"
exec </dev/null
. "$ORVA_REPO/tests/vm/horns.sh"
export PATH="$ORVA_LINUX_BIN:$PATH"
export ORVA_WINEPREFIX=/tmp/prefix
# Wine's USB bus driver (wineusb) is kept out, as mscoree and mshtml are by
# default: it makes a raw USB device of every horn plugged in, for which Plug
# and Play then looks for a driver it never finds, seconds at a time on this
# emulated CPU. The horns reach the programs through the HID bus driver
# (winebus), whose removals would wait behind that work (see the restarts
# below).
export WINEDLLOVERRIDES="mscoree,mshtml,wineusb.sys="
wine=$ORVA_REPO/tests/windows/wine.sh
key=$ORVA_CASES_KEY
mkdir -p /tmp/work && cd /tmp/work || exit 0

# How much slower than on a quiet host this VM runs today (1 until it is
# measured, after the first case): every bound below is its quiet-host value
# times this, so that a host busy with other work stretches the waits rather
# than outrunning them.
pace=1

# orva-usb.exe under wine, ended if it runs longer than a minute times the
# pace (status 124); its output without the carriage returns.
win() { timeout -k 5 $(( 60 * pace )) "$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" "$@"; }
strip() { tr -d '\r' <"$1"; }
# orva-usb.exe wait: one program that waits (at most $1 seconds times the
# pace) until wine's HID bus has a horn, where each start of a program costs
# seconds.
win_wait() {
  local s=$(( $1 * pace ))
  timeout -k 5 $(( s + 30 * pace )) "$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" wait --timeout "$s" >/dev/null 2>&1
}
# The same for a horn just plugged in: wine's HID bus may not have it yet
# when the program looks (status 3, "no horn found"); then it runs once more
# after wait has seen the horn (at most 30 s).
win_new() {
  win "$@"; local status=$?
  [ $status -eq 3 ] || return $status
  win_wait 30
  win "$@"
}
# Waits (at most $1 seconds times the pace) until the command after it
# succeeds.
wait_for() {
  local end=$(( $(now) + $1 * 100 * pace ))
  shift
  until "$@"; do
    [ "$(now)" -lt $end ] || return 1
    sleep 0.1
  done
}

# Both horns on wine's HID bus: two devices that are horns.
two_listed() { win --json list >two-list.out 2>&1; [ "$(strip two-list.out | grep -o '"target":true' | wc -l)" -eq 2 ]; }
# The trace at path has more than n lines (read anew at every call).
trace_longer() { [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -gt "$2" ]; }

# Small firmware and loader: wine's writes are slow on an emulated CPU.
awk 'BEGIN { for (i = 0; i < 400; i++) printf "%08d", i * 7919 }' >fw.bin
awk 'BEGIN { for (i = 0; i < 150; i++) printf "LOADER%04d", i }' >RunRAM_UpdateFW.bin

# --- wine itself: the prefix, a display, udev (wine's HID bus follows its
# events), one wineserver kept up for every program
t0=$(now)
mkdir -p "$ORVA_WINEPREFIX" && tar -C "$ORVA_WINEPREFIX" -xf "$ORVA_PREFIX_TAR" ||
  { fail wine-boot "cannot unpack the wine prefix $ORVA_PREFIX_TAR"; exit 0; }
Xvfb :5 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:5
/lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/tmp/udevd.err
wait_for 10 test -e /run/udev/control || echo "udevd did not start: $(cat /tmp/udevd.err)"
"$wine" --server -p
pass wine-boot "prefix, display, udev and wineserver ready in $(( ($(now) - t0) / 100 )) s"

# --- list: the first program starts wine, whose HID bus may come up after
# it: list again until the horn is there
uhid-horn >/tmp/uhid.out 2>/tmp/uhid.err &
uhid=$!
wait_count 1 all_nodes || fail wine-list "no uhid horn: $(cat /tmp/uhid.err)"
listed() {
  win --json list >list.out 2>list.err; local status=$?
  [ -n "${ORVA_WINE_VERBOSE:-}" ] && echo "list: status $status after $(( ($(now) - t0) / 100 )) s: $(strip list.out) $(strip list.err)"
  grep -q '"target":true' list.out
}
if [ -n "${ORVA_WINE_VERBOSE:-}" ]; then
  WINEDEBUG=+hid,+plugplay,+setupapi,err+all timeout 60 "$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" list >/tmp/dbg.out 2>&1
  grep -a -i 'udev\|hidraw\|bus\|err:\|hid' /tmp/dbg.out | cut -c1-200 | head -60
  ls -la /dev/hidraw* /sys/class/hidraw/
fi
# The first program starts wine's HID bus. Its horn arrives before the
# program looks for notifications, so orva-usb.exe wait hears of it only late
# (45 s against 23 s): list runs again until the horn is there.
if wait_for 150 listed; then
  out=$(strip list.out)
  case "$out" in
    *'"input_report_length":65,"output_report_length":65'*'"target":true'*)
      listed_after=$(( ($(now) - t0) / 100 ))
      # The pace: one start of a program that only says its version, some
      # 4 s on a quiet host (an emulated CPU, wine's own start included).
      t1=$(now)
      win --version >/dev/null 2>&1
      start=$(( $(now) - t1 ))
      pace=$(( (start + 399) / 400 ))
      [ $pace -ge 1 ] || pace=1
      pass wine-list "wine up and the horn listed after $listed_after s; a program starts in $(( start / 100 )).$(( start % 100 / 10 )) s, the bounds times $pace: $(echo "$out" | grep -o '{"input_report_length":65[^}]*}')" ;;
    *) fail wine-list "$out" ;;
  esac
else
  fail wine-list "no horn listed in 150 s: $(strip list.out) $(strip list.err); winebus: $(ls "$ORVA_WINEPREFIX")"
fi

[ "${ORVA_WINE_VERBOSE:-}" = list ] && exit 0
# --- info: the same trace, byte for byte, as the Linux build's
win --trace win.trace info >info.out 2>info.err; status=$?
orva-usb --trace linux.trace info >/dev/null 2>&1
if [ $status -eq 0 ] && strip info.out | grep -q 'Modbus RTU:  Device Address: 1,   Config: 115200,N,8,1' &&
   [ -s linux.trace ] && cmp -s win.trace linux.trace; then
  pass wine-info "$(wc -l <win.trace) trace lines identical to the Linux build's"
else
  fail wine-info "status $status: $(strip info.out) $(strip info.err); traces: $(diff win.trace linux.trace | head -4)"
fi

# --- set, read back by the tool and held by the horn
win set --address 17 --baud 9600 --parity even --stop 2 >set.out 2>&1; status=$?
kill -TERM $uhid; wait $uhid
wait_count 0 all_nodes
if [ $status -eq 0 ] && strip set.out | grep -q 'Device Address: 17,   Config: 9600,E,8,2' &&
   grep -q 'address 17, baud 9600, parity 3, data bits 3, stop bits 1' /tmp/uhid.out; then
  pass wine-set
else
  fail wine-set "status $status: $(strip set.out) / $(cat /tmp/uhid.out)"
fi

# --- send: the gadget horn receives the bytes the simulated horn does
start_horn horn "" || fail wine-send "no horn"
win_new send fw.bin >/dev/null 2>send.err; status=$?
stop_horn horn
orva-usb --simulate=report send fw.bin >/dev/null 2>model.out
if [ $status -eq 0 ] && [ -n "$(received /tmp/horn.out)" ] && [ "$(received /tmp/horn.out)" = "$(received model.out)" ]; then
  pass wine-send "$(received /tmp/horn.out)"
else
  fail wine-send "status $status $(strip send.err): $(received /tmp/horn.out) vs $(received model.out)"
fi

if [ -z "$key" ]; then
  for c in update-all update-verified unplug cancel; do echo "ORVA-CASE wine-$c SKIP this build knows only the service key's digest"; done
else
# Wine 8.0's HID bus driver takes a device off its list twice: on the udev
# event, and again when its removal has gone through Plug and Play. A device
# that joins or leaves the list in between (another horn leaving, the same
# horn back) is then cut off the list or put back on it, and wine never shows
# the horns that come back (it listed no horn while the guest had both hidraw
# nodes). Two horns restarting at once lost both that way in about one run of
# three of update --all on a loaded machine. So a gadget horn that restarts
# stays off the bus for 2 s, and the second horn of update --all leaves it
# 4 s after its "Jump Loader", as a loader that still writes its flash.
off=(--off-ms 2000)

# --- update --all: two horns at once, each in its own thread, each back
# with its own version (the tool's wait for their return, 60 s by default,
# stretched by the pace as well). Wine 8.0 queues the HID writes to all devices behind
# one request thread, so each horn's transfer waits on the other's: a bound
# of its own.
start_horn one "fwafter=01.07" dummy_udc.0 --serial 0001 "${off[@]}" &&
  start_horn two "fwafter=02.01" dummy_udc.1 --serial 0002 --leave-ms 4000 "${off[@]}" ||
  fail wine-update-all "no horns"
wait_for 30 two_listed
t1=$(now)
ORVA_SERVICE_KEY=$key timeout -k 5 $(( 150 * pace )) "$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" --json update --all fw.bin \
  --timeout $(( 60 * pace )) >all.out 2>all.err
status=$?
t2=$(now)
stop_horn two
stop_horn one
out=$(strip all.out)
case "$status|$out" in
  '0|{"horns":[{'*'"firmware_after":"01.07","firmware_before":"01.00"'*'"result":"updated"'*'"firmware_after":"02.01","firmware_before":"01.00"'*'"result":"updated"'*)
    if grep -q 'image accepted' /tmp/one.out && grep -q 'image accepted' /tmp/two.out; then
      pass wine-update-all "both horns back with their new versions after $(( (t2 - t1) / 100 )) s"
    else
      fail wine-update-all "$(cat /tmp/one.out /tmp/two.out)"
    fi ;;
  *) fail wine-update-all "status $status after $(( (t2 - t1) / 100 )) s: $out $(strip all.err)" ;;
esac

# --- a verified update across the gadget horn's restart into the new
# firmware (a new USB device that wine's bus must find again)
start_horn horn "fwafter=01.07" dummy_udc.0 "${off[@]}" || fail wine-update-verified "no horn"
ORVA_SERVICE_KEY=$key win_new update fw.bin --timeout $(( 60 * pace )) >update.out 2>update.err; status=$?
stop_horn horn
if [ $status -eq 0 ] && strip update.out | grep -qx 'Firmware: 01.00 -> 01.07' && grep -q 'image accepted' /tmp/horn.out; then
  pass wine-update-verified "$(strip update.out | tail -1)"
else
  fail wine-update-verified "status $status: $(strip update.out) $(strip update.err) / $(cat /tmp/horn.out)"
fi

# --- the horn unplugged in the middle of an update: status 1, one line, no jump
start_horn horn "drop=40" || fail wine-unplug "no horn"
ORVA_SERVICE_KEY=$key win_new update fw.bin >/dev/null 2>unplug.err; status=$?
stop_horn horn
if [ $status -eq 1 ] && [ "$(strip unplug.err | grep -vc '^Updating ')" -eq 1 ] &&
   strip unplug.err | grep -q 'the horn stopped taking reports at offset [0-9]*: .' &&
   grep -q 'loader jumps 0' /tmp/horn.out; then
  pass wine-unplug "$(strip unplug.err)"
else
  fail wine-unplug "status $status $(strip unplug.err) / $(cat /tmp/horn.out)"
fi

# --- Ctrl-C in the middle of an update: wine turns SIGINT into the console's
# Ctrl-C event; the rest of the transfer goes out as zero reports, no jump,
# status 130, and the horn keeps its firmware
awk 'BEGIN { for (i = 0; i < 4000; i++) printf "%08d", i }' >long.bin
start_horn horn "" || fail wine-cancel "no horn"
win_wait 30
ORVA_SERVICE_KEY=$key "$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" --trace cancel.trace update long.bin >/dev/null 2>cancel.err &
updating=$!  # wine itself, which takes SIGINT even where the script's jobs start with it ignored
wait_for 60 trace_longer cancel.trace 60
kill -INT $updating
# A cancel that is not taken would let the update run to its end.
if ! wait_for 10 grep -q 'cancelling' cancel.err; then kill -KILL $updating 2>/dev/null; fi
wait $updating; status=$?
win info >cancel-info.out 2>&1; info=$?
stop_horn horn
if [ $status -eq 130 ] && [ $info -eq 0 ] && strip cancel.err | grep -q 'cancelling safely' &&
   strip cancel-info.out | grep -qx 'Firmware:    01.00' && grep -q 'loader jumps 0, .*expecting 0 reports' /tmp/horn.out; then
  pass wine-cancel "$(strip cancel.err | tail -1)"
else
  fail wine-cancel "status $status, info $info: $(strip cancel.err) $(strip cancel-info.out) / $(cat /tmp/horn.out)"
fi
fi

# --- a horn that never answers: info ends within the read bound
start_horn horn "noreply" || fail wine-noreply "no horn"
t1=$(now)
win_new info >/dev/null 2>noreply.err; status=$?
t2=$(now)
stop_horn horn
if [ $status -eq 1 ] && strip noreply.err | grep -q 'did not answer'; then
  pass wine-noreply "$(( (t2 - t1) / 100 )) s with wine's start: $(strip noreply.err)"
else
  fail wine-noreply "status $status: $(strip noreply.err)"
fi

# --- a horn that stops taking reports in the middle of a send but stays
# plugged in: the write gives up, status 1, one line
start_horn horn "" dummy_udc.0 --stall-after 20 || fail wine-stall "no horn"
win_new send fw.bin >/dev/null 2>stall.err; status=$?
stop_horn horn
if [ $status -eq 1 ] && [ "$(strip stall.err | wc -l)" -eq 1 ] &&
   strip stall.err | grep -q 'the horn stopped taking reports at offset [0-9]*: .'; then
  pass wine-stall "$(strip stall.err)"
else
  fail wine-stall "status $status: $(strip stall.err)"
fi

# --- two horns, and one program per horn: while a send holds horn 1, a
# second program sets horn 2 (a program holds only the horn it uses) and a
# third is told that horn 1 is in use
start_horn one "" dummy_udc.0 --serial 0001 && start_horn two "" dummy_udc.1 --serial 0002 || fail wine-two-horns "no horns"
t1=$(now)
wait_for 30 two_listed
dd if=/dev/zero of=big.bin bs=1024 count=1024 2>/dev/null
"$wine" "$ORVA_WINDOWS_BIN/orva-usb.exe" --device 1 --trace lock.trace send big.bin >/dev/null 2>lock.err &
first=$!  # wine itself: wine.sh ends in exec
t2=$(now)
# Its first report in the trace: it holds the horn (from opening it).
wait_for 60 test -s lock.trace
t3=$(now)
win --device 2 set --address 22 >two-set.out 2>&1; status=$?
win --device 1 info >second.out 2>&1; status1=$?
kill -0 $first 2>/dev/null; running=$?
t4=$(now)
kill -KILL $first 2>/dev/null; wait $first 2>/dev/null
stop_horn two
stop_horn one
took="listed in $(( (t2 - t1) / 100 )) s, sending after $(( (t3 - t2) / 100 )) s, two programs beside it $(( (t4 - t3) / 100 )) s"
if [ $status -eq 0 ] && strip two-set.out | grep -q 'Device Address: 22,' &&
   grep -q 'address 1, ' /tmp/one.out && grep -q 'address 22, ' /tmp/two.out; then
  pass wine-two-horns "$took"
else
  fail wine-two-horns "status $status: $(strip two-list.out) / $(strip two-set.out) / $(cat /tmp/one.out /tmp/two.out) ($took)"
fi
if [ $running -ne 0 ]; then
  fail wine-lock "inconclusive: the send had ended before the other programs were done: $(strip lock.err)"
elif [ $status1 -eq 1 ] && strip second.out | grep -q 'the horn is in use by another program'; then
  pass wine-lock "$(strip second.out)"
else
  fail wine-lock "second program: status $status1: $(strip second.out)"
fi

# --- wait: the horn plugged in while the command waits for one (started
# after the program's own start, as the pace measured it)
win wait --timeout $(( 90 * pace )) >wait.out 2>&1 &
waiter=$!
sleep $(( 5 * pace ))
start_horn horn "" >/dev/null
wait $waiter; status=$?
stop_horn horn
if [ $status -eq 0 ] && strip wait.out | grep -q '<== Get Target Device'; then
  pass wine-hotplug
else
  fail wine-hotplug "status $status: $(strip wait.out)"
fi

# --- the window, started with no horn: the horn plugged in afterwards is
# found through the device notifications and its settings are read
"$wine" "$ORVA_WINDOWS_BIN/ORVA_USB.exe" --trace window.trace >window.err 2>&1 &
window=$!
mapped() { xwininfo -root -tree 2>/dev/null | grep -q 'ORVA-Horn USB'; }
if wait_for 90 mapped; then
  # The window asks for device notifications once it shows.
  sleep $(( 2 * pace ))
  start_horn horn "address=9" >/dev/null
  t1=$(now)
  if wait_for 60 grep -q '^R ' window.trace 2>/dev/null; then
    sleep 1
    if grep -q '^W 65: 00 02 22 ' window.trace; then
      pass wine-window "$(grep -c . window.trace) trace lines after the plug-in"
    else
      fail wine-window "no information request in the trace: $(head -3 window.trace)"
    fi
  else
    # What wine's HID bus shows now tells a window that missed the horn
    # from a bus that never had it.
    win --json list >window-list.out 2>&1
    fail wine-window "no reply within $(( ($(now) - t1) / 100 )) s of the plug-in (bound 60 s times $pace): trace: $(head -3 window.trace 2>/dev/null | paste -sd' '); window: $(strip window.err | tail -3 | paste -sd' '); wine lists now: $(strip window-list.out | head -c 400)"
  fi
  stop_horn horn
else
  fail wine-window "no window in $(( 90 * pace )) s: $(strip window.err); $(xwininfo -root -tree 2>&1 | grep -c .) lines of window tree: $(xwininfo -root -tree 2>&1 | grep '"' | head -5 | paste -sd' '); $(ps -eo args | grep -i 'orva\|Xvfb' | grep -v grep | paste -sd' ')"
fi
kill $window 2>/dev/null
"$wine" --server -k
wait $window 2>/dev/null
echo "wine cases took $(( ($(now) - t0) / 100 )) s"
