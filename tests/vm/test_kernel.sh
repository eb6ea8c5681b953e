#!/usr/bin/env bash
# Getting the VM's kernel without a network: kernel.sh and run_vm.sh against
# stand-ins for apt-cache, apt-get and dpkg-query and a temporary cache.
# apt-get records every call; "update" must never be among them.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; echo "  output: $out"; failures=$((failures + 1)); fi
}

# The modules the VM loads, as paths under lib/modules/*/kernel.
mapfile -t modules < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/modules" | awk '{ print $1 }')
# Writes every module but those named after DIR into DIR/PATH.ko, each
# holding TAG and its name.
put_modules() {
  local dir=$1 tag=$2 m; shift 2
  for m in "${modules[@]}"; do
    case " $* " in *" ${m##*/} "*) continue ;; esac
    mkdir -p "$dir/$(dirname "$m")"
    echo "$tag ${m##*/}" >"$dir/$m.ko"
  done
}

# Kernel packages as Debian lays them out, the image big enough that a cut
# download breaks the archive's data part. Modules named after PKG are left out.
make_deb() {
  local pkg=$1 release=${1#linux-image-} d="$t/debroot"; shift
  rm -rf "$d"
  mkdir -p "$d/DEBIAN" "$d/boot" "$d/lib/modules/$release/kernel"
  printf 'Package: %s\nVersion: 1\nArchitecture: amd64\nMaintainer: t <t@t>\nDescription: t\n' "$pkg" >"$d/DEBIAN/control"
  { echo "$pkg"; head -c 65536 /dev/urandom; } >"$d/boot/vmlinuz-$release"
  put_modules "$d/lib/modules/$release/kernel" "$pkg" "$@"
  dpkg-deb --root-owner-group -Zgzip --build "$d" "$t/debs/$pkg.deb" >/dev/null
}
mkdir -p "$t/debs" "$t/stub" "$t/host"
make_deb linux-image-6.1.0-1-amd64
make_deb linux-image-6.1.0-2-amd64
make_deb linux-image-6.1.0-3-amd64 dummy_hcd

# apt-cache names STUB_PKG, or, with none, has no lists to read.
cat >"$t/stub/apt-cache" <<'EOF'
#!/bin/sh
[ -n "$STUB_PKG" ] || { echo "E: No packages found" >&2; exit 100; }
printf 'linux-image-amd64\n  Depends: %s\n' "$STUB_PKG"
EOF
# apt-get download: STUB_DOWNLOAD is ok, half (a cut file, yet success) or
# fail (offline). With STUB_CACHE set, the kernel there must be whole meanwhile.
cat >"$t/stub/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
[ "$1" = download ] || exit 0
for pkg; do :; done  # the last argument
if [ -n "$STUB_CACHE" ] && ! { [ -s "$STUB_CACHE/kernel/vmlinuz" ] && [ -s "$STUB_CACHE/kernel/modules/uhid.ko" ]; }; then
  echo "cached kernel gone during download" >>"$STUB_LOG"
fi
case "$STUB_DOWNLOAD" in
  ok) cp "$STUB_DEBS/$pkg.deb" "./${pkg}_1_amd64.deb" ;;
  half) size=$(stat -c %s "$STUB_DEBS/$pkg.deb"); head -c $((size / 2)) "$STUB_DEBS/$pkg.deb" >"./${pkg}_1_amd64.deb" ;;
  *) echo "E: Failed to fetch http://deb.debian.org/debian/${pkg}_1_amd64.deb  Temporary failure resolving 'deb.debian.org'" >&2; exit 100 ;;
esac
EOF
# dpkg-query lists STUB_INSTALLED as installed.
cat >"$t/stub/dpkg-query" <<'EOF'
#!/bin/sh
for p in $STUB_INSTALLED; do echo "ii  $p"; done
EOF
chmod +x "$t/stub"/*
export PATH="$t/stub:$PATH" STUB_LOG="$t/apt.log" STUB_DEBS="$t/debs" ORVA_VM_HOST_ROOT="$t/host"
export STUB_PKG="" STUB_DOWNLOAD=fail STUB_CACHE="" STUB_INSTALLED="" ORVA_VM_QEMU=true
unset CI
: >"$STUB_LOG"

build="$t/build"
cache="$build/vm-cache"
mkdir -p "$build"
kernel() { out=$(bash "$here/kernel.sh" "${1:-$cache}" 2>&1); status=$?; }
cached() { cat "${1:-$cache}/kernel/ready" 2>/dev/null; }
is() { [ "$1" = "$2" ]; }
has() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }
lacks() { ! grep -q "$2" "$1"; }

# --- offline, nothing cached, nothing installed: skipped with one line, failed under CI
out=$(bash "$here/run_vm.sh" "$build" 2>&1); status=$?
check "offline without a kernel: skipped" is "$status" 77
check "offline without a kernel: one line" is "$(printf '%s\n' "$out" | wc -l)" 1
check "offline without a kernel: the reason" has "$out" \
  "vm: skipped: no Debian kernel to boot (apt names no linux-image-amd64 package, none is cached and none is installed); run apt-get update"
out=$(bash "$here/check_case.sh" "$build/vm/console.log" list); status=$?
check "offline without a kernel: a case is skipped too" is "$status" 77
check "offline without a kernel: the case gives the reason" has "$out" "vm: skipped: no Debian kernel to boot"
out=$(CI=true bash "$here/run_vm.sh" "$build" 2>&1); status=$?
check "offline without a kernel under CI: failed" is "$status" 1
check "offline without a kernel under CI: says why" has "$out" "vm: failed: no Debian kernel to boot"
out=$(bash "$here/check_case.sh" "$build/vm/console.log" list); status=$?
check "offline without a kernel under CI: a case fails" is "$status" 1
out=$(ORVA_VM_QEMU=orva-no-such-qemu bash "$here/run_vm.sh" "$build" 2>&1); status=$?
check "without qemu: skipped" is "$status" 77
check "without qemu: says so" is "$out" "vm: skipped: orva-no-such-qemu is not installed (scripts/setup.sh installs qemu-system-x86)"

# --- offline, nothing cached: a Debian kernel installed here is used
mkdir -p "$t/host/boot"
echo host-image >"$t/host/boot/vmlinuz-6.1.0-9-amd64"
put_modules "$t/host/lib/modules/6.1.0-9-amd64/kernel" host
STUB_INSTALLED="linux-image-6.1.0-9-amd64" kernel "$t/host-cache"
check "installed kernel: used" is "$status:$(cached "$t/host-cache")" "0:linux-image-6.1.0-9-amd64"
check "installed kernel: its image" is "$(cat "$t/host-cache/kernel/vmlinuz")" host-image

# --- online: the kernel apt names is downloaded
STUB_PKG=linux-image-6.1.0-1-amd64 STUB_DOWNLOAD=ok kernel
check "download: kernel 1 cached" is "$status:$(cached)" "0:linux-image-6.1.0-1-amd64"
check "download: its modules" is "$(cat "$cache/kernel/modules/uhid.ko")" "linux-image-6.1.0-1-amd64 uhid"
check "download: the image unpacked whole" cmp -s <(dpkg-deb --fsys-tarfile "$t/debs/linux-image-6.1.0-1-amd64.deb" |
  tar -xO ./boot/vmlinuz-6.1.0-1-amd64) "$cache/kernel/vmlinuz"

# --- a new kernel named, the download fails: the cached one is kept and said so
export STUB_CACHE="$cache"
STUB_PKG=linux-image-6.1.0-2-amd64 STUB_DOWNLOAD=fail kernel
check "failed download: kernel 1 kept" is "$status:$(cached)" "0:linux-image-6.1.0-1-amd64"
check "failed download: says so in one line" is "$out" \
  "vm: linux-image-6.1.0-2-amd64 could not be downloaded: E: Failed to fetch http://deb.debian.org/debian/linux-image-6.1.0-2-amd64_1_amd64.deb  Temporary failure resolving 'deb.debian.org'; using the cached kernel linux-image-6.1.0-1-amd64"

# --- a cut download that apt-get reports as done: kernel 1 kept, nothing left over
STUB_PKG=linux-image-6.1.0-2-amd64 STUB_DOWNLOAD=half kernel
check "cut download: kernel 1 kept" is "$status:$(cached)" "0:linux-image-6.1.0-1-amd64"
check "cut download: nothing left of it" is "$(cd "$cache" && echo *)" "kernel kernel-linux-image-6.1.0-1-amd64"

# --- a kernel without one of the modules (here dummy_hcd): kernel 1 kept, the module named
STUB_PKG=linux-image-6.1.0-3-amd64 STUB_DOWNLOAD=ok kernel
check "kernel without dummy_hcd: kernel 1 kept" is "$status:$(cached)" "0:linux-image-6.1.0-1-amd64"
check "kernel without dummy_hcd: names it" has "$out" \
  "vm: linux-image-6.1.0-3-amd64 lacks the modules drivers/usb/gadget/udc/dummy_hcd; using the cached kernel"

# --- apt names nothing (empty lists): kernel 1 kept
STUB_PKG="" kernel
check "no package lists: kernel 1 kept" is "$status:$(cached)" "0:linux-image-6.1.0-1-amd64"
check "no package lists: says so" has "$out" "apt names no linux-image-amd64 package; using the cached kernel"

# --- the new kernel downloads whole: it replaces kernel 1
STUB_PKG=linux-image-6.1.0-2-amd64 STUB_DOWNLOAD=ok kernel
check "new kernel: cached" is "$status:$(cached)" "0:linux-image-6.1.0-2-amd64"
check "new kernel: its modules" is "$(cat "$cache/kernel/modules/hid-generic.ko")" "linux-image-6.1.0-2-amd64 hid-generic"
check "new kernel: the old one removed" is "$(cd "$cache" && echo *)" "kernel kernel-linux-image-6.1.0-2-amd64"
STUB_CACHE=""

# --- a cache in the earlier layout is kept when offline
old="$t/old-cache"
mkdir -p "$old/modules"
echo old-image >"$old/vmlinuz"
for m in "${modules[@]}"; do echo "old ${m##*/}" >"$old/modules/${m##*/}.ko"; done
touch "$old/linux-image-6.1.0-1-amd64.ready"
kernel "$old"
check "earlier layout: kept" is "$status:$(cached "$old"):$(cat "$old/kernel/vmlinuz")" "0:linux-image-6.1.0-1-amd64:old-image"

# --- a kernel cached before the VM loaded more modules, offline: skipped, and says so
rm "$old/kernel/modules/dummy_hcd.ko"
out=$(bash "$here/kernel.sh" "$old" 2>&1); status=$?
check "cached kernel without dummy_hcd: unavailable" is "$status" 77
check "cached kernel without dummy_hcd: says so" has "$out" \
  "(apt names no linux-image-amd64 package, the cached linux-image-6.1.0-1-amd64 lacks modules the VM loads and none is installed)"

out=$(cat "$STUB_LOG")
check "apt-get update never run" lacks "$STUB_LOG" "^update"
check "the cached kernel stayed whole during every download" lacks "$STUB_LOG" "gone"
[ $failures -eq 0 ] && echo "all kernel cache checks passed"
exit $((failures > 0))
