#!/usr/bin/env bash
# Builds what the VM boots, from Debian's packages, cached in the build tree:
#   CACHE/vmlinuz, CACHE/modules/{hid,uhid,hid-generic}.ko  (kept between runs)
#   CACHE/initramfs.cpio.gz                                  (made anew each run)
# Usage: prepare.sh CACHE_DIR BIN_DIR [bench]
set -euo pipefail
cache=$1
bin=$2
mode=${3:-cases}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache"

# The kernel: Debian's, unpacked only, never installed. Its ABI name changes
# with updates, so ask apt which one linux-image-amd64 means today.
abi=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
if [ -z "$abi" ]; then
  echo "vm: apt knows no linux-image-amd64 (run apt-get update)" >&2
  exit 1
fi
if [ ! -f "$cache/$abi.ready" ]; then
  rm -rf "$cache/kernel" "$cache/modules" "$cache"/*.ready
  mkdir -p "$cache/kernel" "$cache/modules"
  # Stale package lists name a kernel the archive no longer has: refresh once.
  if ! (cd "$cache/kernel" && apt-get download -q "$abi" >/dev/null 2>&1); then
    [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 || true
    abi=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
    (cd "$cache/kernel" && apt-get download -q "$abi" >/dev/null 2>&1) || {
      echo "vm: cannot download $abi from the Debian archive" >&2
      exit 1
    }
  fi
  dpkg-deb --fsys-tarfile "$cache"/kernel/*.deb |
    tar -x -C "$cache/kernel" --wildcards './boot/vmlinuz-*' \
      './lib/modules/*/kernel/drivers/hid/hid.ko' \
      './lib/modules/*/kernel/drivers/hid/uhid.ko' \
      './lib/modules/*/kernel/drivers/hid/hid-generic.ko'
  cp "$cache"/kernel/boot/vmlinuz-* "$cache/vmlinuz"
  cp "$cache"/kernel/lib/modules/*/kernel/drivers/hid/*.ko "$cache/modules/"
  rm -rf "$cache/kernel"
  touch "$cache/$abi.ready"
fi

busybox=/bin/busybox  # from busybox-static: no libraries needed
[ -x "$busybox" ] || { echo "vm: busybox-static is not installed" >&2; exit 1; }

# The initramfs: busybox, the modules, the project's programs and every
# library they load (Debian has no static libudev), and the case script.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,run,work,modules,etc}
cp "$busybox" "$root/bin/busybox"
for applet in sh mount umount insmod poweroff sleep cat grep ls mkdir rm echo date kill head tail wc sed awk \
              cmp cp dd test tr printf true false timeout dmesg seq expr env stat sync uname; do
  ln -sf busybox "$root/bin/$applet"
done
cp "$cache"/modules/*.ko "$root/modules/"
programs=("$bin/orva-usb" "$bin/uhid-horn" "$bin/hidraw-write-loop")
for p in "${programs[@]}"; do cp "$p" "$root/bin/"; done
for lib in $(ldd "${programs[@]}" | awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' | sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
# The dynamic loader where the programs look for it.
mkdir -p "$root/lib64"
cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"
cp "$here/init" "$root/init"
cp "$here/cases.sh" "$root/cases.sh"
cp "$here/bench.sh" "$root/bench.sh"
echo "$mode" > "$root/etc/mode"
# The test build's service key, for the update cases (absent when the build
# was given only its digest).
printf '%s' "${ORVA_TEST_SERVICE_KEY:-}" > "$root/etc/service-key"
chmod +x "$root/init" "$root/cases.sh" "$root/bench.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$cache/initramfs.cpio.gz"
