#!/usr/bin/env bash
# Boots the test VM (Debian's kernel, our initramfs) under qemu and leaves
# what the guest printed in BUILD/vm/console.log. A hung guest is killed.
# When qemu or a kernel cannot be had, the VM tests are skipped (status 77,
# the reason in BUILD/vm/skipped for the cases to repeat); under CI=true,
# where they must run, that fails instead.
# Usage: run_vm.sh BUILD_DIR [cases|bench]
#        run_vm.sh BUILD_DIR wine OUT_DIR   the Windows build's cases under wine
#          (tests/windows/vm.sh prepares them and names their settings in
#          ORVA_VM_WINE_ENV); the guest's log goes to OUT_DIR
# ORVA_VM_QEMU names the qemu program (default qemu-system-x86_64);
# ORVA_VM_ICOUNT the benchmark's -icount setting (default shift=0,sleep=off);
# ORVA_BENCH_ROUNDS how many rounds the benchmark alternates (default 3).
set -uo pipefail
build=$(cd "$1" && pwd)
mode=${2:-cases}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/vm"
if [ "$mode" = wine ]; then mkdir -p "${3:?the wine cases need an output folder}"; out=$(cd "$3" && pwd); fi
mkdir -p "$out"
# One VM at a time per build tree: a second would overwrite the first's
# initramfs and console log.
exec 9>"$out/lock"
if ! flock -n 9; then
  echo "vm: another VM run (a test or the benchmark) is using $out; run this after it"
  exit 1
fi
log="$out/console.log"
rm -f "$log" "$out/skipped"
qemu=${ORVA_VM_QEMU:-qemu-system-x86_64}

unavailable() {
  if [ "${CI:-}" = true ]; then
    echo "vm: failed: $1 (under CI=true the VM tests must run)"
    exit 1
  fi
  echo "vm: skipped: $1" | tee "$out/skipped"
  exit 77
}

command -v "$qemu" >/dev/null ||
  unavailable "$qemu is not installed (scripts/setup.sh installs qemu-system-x86)"

t0=$(date +%s.%N)
ORVA_TEST_SERVICE_KEY=${ORVA_TEST_SERVICE_KEY:-} bash "$here/prepare.sh" "$build/vm-cache" "$build/bin" "$mode" "$out/initramfs.cpio.gz" \
  >"$out/prepare.log" 2>&1
status=$?
grep -v '^vm: unavailable: ' "$out/prepare.log"
if [ $status -eq 77 ]; then
  unavailable "$(sed -n 's/^vm: unavailable: //p' "$out/prepare.log" | tail -1)"
fi
[ $status -eq 0 ] || exit 1
t1=$(date +%s.%N)

# Software emulation: it boots in seconds, and KVM, where a machine offers it
# at all, was seen to hang the guest here. One CPU: the host has two, and
# qemu's own threads need one.
# The benchmark runs on qemu's instruction counter: the guest's clock then
# advances by instructions executed (2^shift ns each) and, with sleep=off,
# jumps over idle time to the next timer, so guest times do not follow the
# host's load. The cases keep the host's clock: their bounds are real time.
icount=()
machine=(-m 1024)
if [ "$mode" = wine ]; then
  # Wine needs the memory; the host's root, read-only, is the cases' root.
  # multidevs=remap keeps inode numbers apart across the host's mounts
  # (without it /proc did not work there and wine could not load ntdll.so).
  machine=(-m 2048 -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap")
fi
if [ "$mode" = bench ] || [ -n "${ORVA_VM_ICOUNT:-}" ]; then icount=(-icount "${ORVA_VM_ICOUNT:-shift=0,sleep=off}"); fi
timeout --kill-after=10 "${ORVA_VM_TIMEOUT:-300}" \
  "$qemu" -accel tcg "${icount[@]}" "${machine[@]}" -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$build/vm-cache/kernel/vmlinuz" -initrd "$out/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" </dev/null >"$log" 2>&1
status=$?
t2=$(date +%s.%N)

tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
awk -v p="$t0" -v q="$t1" -v r="$t2" 'BEGIN { printf "vm: prepared in %.1f s, guest ran %.1f s\n", q - p, r - q }'
grep -ao 'ORVA-VM-UP.*' "$log" | sed 's/^ORVA-VM-UP /vm: guest up, seconds since its boot: /'
grep -h '^ORVA-BENCH\|^ORVA-CASE' "$log"
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "vm: the guest did not finish in time and was killed"
  exit 1
fi
if ! grep -q '^ORVA-VM-DONE' "$log"; then
  echo "vm: the guest ended without finishing (qemu status $status); its console:"
  tail -40 "$log"
  exit 1
fi
exit 0
