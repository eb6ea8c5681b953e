#!/usr/bin/env bash
# Builds what the VM boots, from Debian's packages, cached in the build tree:
#   CACHE/kernel/{vmlinuz,modules/*.ko}  (kept between runs, see kernel.sh)
#   INITRAMFS                            (made anew each run)
# Exit status 77, after a line "vm: unavailable: <why>": something the VM
# needs cannot be had on this machine.
# Usage: prepare.sh CACHE_DIR BIN_DIR MODE INITRAMFS   (MODE: cases, bench or wine)
set -euo pipefail
cache=$1
bin=$2
mode=$3
initramfs=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache"

busybox=/bin/busybox  # from busybox-static: no libraries needed
[ -x "$busybox" ] || { echo "vm: unavailable: busybox-static is not installed (scripts/setup.sh installs it)"; exit 77; }
command -v cpio >/dev/null || { echo "vm: unavailable: cpio is not installed (scripts/setup.sh installs it)"; exit 77; }

# The kernel: Debian's, unpacked only, never installed (see kernel.sh).
bash "$here/kernel.sh" "$cache" || exit $?

# The udev daemon, for the package's rule: Debian's, as installed here.
udevadm=/bin/udevadm  # systemd-udevd is the same program under another name
[ -x "$udevadm" ] || { echo "vm: unavailable: udev is not installed (scripts/setup.sh installs it)"; exit 77; }
# The rule as the build made it from TargetVendorId.
rule="$(dirname "$bin")/packaging/70-orva-usb.rules"
[ -s "$rule" ] || { echo "vm: $rule is missing: configure the build again"; exit 1; }

# The initramfs: busybox, the modules, the project's programs and udev with
# every library they load (Debian has no static libudev), and the case script.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,run,work,modules,etc/udev/rules.d,lib/systemd}
cp "$busybox" "$root/bin/busybox"
for applet in sh mount umount insmod poweroff sleep cat grep ls mkdir rmdir rm echo date kill head tail wc sed awk \
              cmp cp dd test tr printf true false timeout dmesg seq expr env stat sync uname readlink cut sort \
              basename paste chroot; do
  ln -sf busybox "$root/bin/$applet"
done
# The modules and the order and parameters they are loaded with.
sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's|^[^ ]*/||' "$here/modules" >"$root/etc/modules"
cp "$cache"/kernel/modules/*.ko "$root/modules/"
programs=("$bin/orva-usb" "$bin/uhid-horn" "$bin/gadget-horn" "$bin/hidraw-write-loop" "$udevadm")
for p in "${programs[@]}"; do cp "$p" "$root/bin/"; done
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp "$rule" "$root/etc/udev/rules.d/"
# The tool loads SQLite for its record only when it keeps one, and hidapi
# (with libudev behind it) only when it asks for the real devices: ldd does
# not name them.
loaded=()
for name in libsqlite3.so.0:libsqlite3-0 libhidapi-hidraw.so.0:libhidapi-hidraw0 libudev.so.1:libudev1; do
  found=$("$(command -v ldconfig || echo /sbin/ldconfig)" -p | awk -v so="${name%%:*}" '$1 == so && /x86-64/ && !found { print $NF; found = 1 }')
  [ -n "$found" ] || { echo "vm: ${name%%:*} is missing (package ${name#*:})"; exit 1; }
  loaded+=("$found")
done
for lib in "${loaded[@]}" $(ldd "${programs[@]}" "${loaded[@]}" | awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' | sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
# The dynamic loader where the programs look for it.
mkdir -p "$root/lib64"
cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"
cp "$here/init" "$root/init"
cp "$here/cases.sh" "$root/cases.sh"
cp "$here/bench.sh" "$root/bench.sh"
cp "$here/wine.sh" "$root/wine.sh"
cp "$here/horns.sh" "$root/horns.sh"
# The wine cases' settings, as run_vm.sh wrote them.
if [ "$mode" = wine ]; then cp "${ORVA_VM_WINE_ENV:?}" "$root/etc/wine.env"; fi
echo "$mode" > "$root/etc/mode"
echo "${ORVA_BENCH_ROUNDS:-3}" > "$root/etc/bench-rounds"
# The test build's service key, for the update cases (absent when the build
# was given only its digest).
printf '%s' "${ORVA_TEST_SERVICE_KEY:-}" > "$root/etc/service-key"
chmod +x "$root/init" "$root/cases.sh" "$root/bench.sh" "$root/wine.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$initramfs"
