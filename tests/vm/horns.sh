# Sourced by the VM's case scripts (sh or bash): reporting a case, and
# plugging horns in and out. gadget-horn puts a horn on dummy_hcd's virtual
# controllers as a USB device; uhid-horn makes one of the kernel's uhid
# devices.

# Each line ends with the guest's seconds since boot, to see where the time goes.
uptime_s() { cut -d' ' -f1 /proc/uptime; }
# pass NAME [WHAT THE TOOL SAID]
pass() { echo "ORVA-CASE $1 PASS at $(uptime_s) s${2:+: $2}"; }
fail() { echo "ORVA-CASE $1 FAIL $2 (at $(uptime_s) s)"; }
now() { uptime_s | tr -d .; }  # hundredths of a second since boot

# The hidraw nodes behind the host side of device controller UDC
# (dummy_udc.N pairs with dummy_hcd.N), one a line.
nodes_on() {
  for n in /sys/class/hidraw/*; do
    case "$(readlink -f "$n")" in */dummy_hcd.${1##*.}/*) echo "${n##*/}" ;; esac
  done
}

# Waits (at most 10 s) until COMMAND... prints N lines.
wait_count() {
  count=$1; shift
  i=0
  while [ "$("$@" | wc -l)" -ne "$count" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  [ "$("$@" | wc -l)" -eq "$count" ]
}
all_nodes() { ls /sys/class/hidraw; }

# Plugs in a horn: start_horn NAME OPTIONS [CONTROLLER [gadget-horn arguments]]
# (controller dummy_udc.0 by default). Its output goes to /tmp/NAME.out, its
# pid and controller to /tmp/NAME.pid and /tmp/NAME.udc. Waits until its
# hidraw node is there.
start_horn() {
  name=$1 options=$2 udc=${3:-dummy_udc.0}
  if [ $# -ge 3 ]; then shift 3; else shift $#; fi
  gadget-horn --udc "$udc" --options "$options" "$@" >/tmp/$name.out 2>/tmp/$name.err &
  echo $! >/tmp/$name.pid
  echo "$udc" >/tmp/$name.udc
  wait_count 1 nodes_on "$udc" || { echo "horn $name did not appear: $(cat /tmp/$name.err)"; return 1; }
}

# Unplugs the horn NAME (if still there) and leaves its state report in
# /tmp/NAME.out; waits until its hidraw node has gone.
stop_horn() {
  kill -TERM "$(cat /tmp/$1.pid)" 2>/dev/null
  wait "$(cat /tmp/$1.pid)" 2>/dev/null
  wait_count 0 nodes_on "$(cat /tmp/$1.udc)"
}

# The part of a horn report that tells what it received and made of it.
received() { sed -n 's/.*\(received .*\)/\1/p' "$1"; }

# The sysfs directory of the hidraw node NODE's USB device, if it has one.
usb_device_of() {
  d=$(readlink -f /sys/class/hidraw/$1/device)
  while [ "$d" != / ] && [ ! -e "$d/idVendor" ]; do d=${d%/*}; d=${d:-/}; done
  [ -e "$d/idVendor" ] && echo "$d"
}

