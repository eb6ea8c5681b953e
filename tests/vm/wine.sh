#!/bin/sh
# The Windows build's cases under wine, inside the VM. Wine and everything it
# loads come from the host: its root is shared read-only over virtio 9p
# (run_vm.sh), mounted at /host and made the root of the cases with the
# guest's own /proc, /sys, /dev and a writable /tmp, /run and HOME. The cases
# script and its settings (shell assignments) are in /etc/wine.env.
. /etc/wine.env
h=/host
mkdir -p $h
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose host $h; then
  echo "ORVA-CASE wine-boot FAIL cannot mount the host's root over 9p"
  exit 0
fi
mount -t proc proc $h/proc
mount -t sysfs sysfs $h/sys
mount -t configfs configfs $h/sys/kernel/config
mount -t devtmpfs devtmpfs $h/dev
mkdir -p $h/dev/pts $h/dev/shm
mount -t devpts devpts $h/dev/pts
mount -t tmpfs tmpfs $h/dev/shm
# A clone under /tmp or /run (CI's, say) stays visible below the guest's
# own: it is bound back in place.
mkdir -p /keep
mount -o bind $h/tmp /keep
mount -t tmpfs tmpfs $h/tmp
mount -t tmpfs tmpfs $h/run
case "$ORVA_REPO" in
  /tmp/*) mkdir -p "$h$ORVA_REPO" && mount -o bind "/keep${ORVA_REPO#/tmp}" "$h$ORVA_REPO" ;;
  /run/*) echo "ORVA-CASE wine-boot FAIL the clone lies under /run, which the guest replaces"; exit 0 ;;
esac
mkdir -p $h/run/udev $h/tmp/home
cp /etc/wine.env $h/tmp/wine.env
chroot $h /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
  /bin/bash "$ORVA_WINE_CASES" /tmp/wine.env
