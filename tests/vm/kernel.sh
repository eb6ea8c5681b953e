#!/usr/bin/env bash
# The kernel the test VM boots: Debian's linux-image-amd64, unpacked only,
# never installed, kept between runs in
#   CACHE/kernel -> kernel-<package>/{vmlinuz, modules/*.ko, ready}
# with the modules that tests/vm/modules names.
# A kernel is whole once its "ready" file (the package name) is written. A
# newer one is unpacked next to it and swapped in by renaming a symlink, so a
# good cached kernel is never gone before its replacement is whole.
#
# Package lists are scripts/setup.sh's business: this never runs apt-get
# update. When apt names no kernel or its download fails, the cached kernel
# is used; without one, a Debian kernel installed on this machine.
#
# Exit status: 0 CACHE/kernel is ready; 77 no kernel can be had (the last
# line printed is "vm: unavailable: <why>"); 1 anything else.
# Usage: kernel.sh CACHE_DIR
# ORVA_VM_HOST_ROOT (default empty) is where this machine's /boot and
# /lib/modules are looked for.
set -euo pipefail
mkdir -p "$1"
cache=$(cd "$1" && pwd)
host_root=${ORVA_VM_HOST_ROOT:-}
# Paths under lib/modules/*/kernel, without .ko.
mapfile -t modules < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$(dirname "$0")/modules" | awk '{ print $1 }')

# Prints the package name of the whole kernel in DIR; fails if it is not whole.
whole() {
  local m
  [ -s "$1/ready" ] && [ -s "$1/vmlinuz" ] || return 1
  for m in "${modules[@]}"; do [ -s "$1/modules/${m##*/}.ko" ] || return 1; done
  cat "$1/ready"
}

# Makes the whole kernel in the temporary directory NEW the cached one under
# the package name PKG, then removes the kernel it replaces.
adopt() {
  local new=$1 pkg=$2 old
  old=$(readlink "$cache/kernel" 2>/dev/null || true)
  if [ "$old" = "kernel-$pkg" ]; then old=; fi
  rm -rf "$cache/kernel-$pkg"  # not the cached kernel: a leftover that was never whole
  mv -T "$new" "$cache/kernel-$pkg"
  ln -sfn "kernel-$pkg" "$cache/kernel.link"
  mv -T "$cache/kernel.link" "$cache/kernel"
  if [ -n "$old" ]; then rm -rf "${cache:?}/$old"; fi
}

# A temporary directory next to the cached kernel, readable by apt's
# download user.
scratch() {
  local d
  d=$(mktemp -d "$cache/new.XXXXXX")
  chmod 755 "$d"
  echo "$d"
}

# Downloads and unpacks package PKG; swaps it in only when it is whole.
# Otherwise sets why.
fetch() {
  local pkg=$1 new m
  new=$(scratch)
  if ! (cd "$new" && apt-get download -q "$pkg") >"$new/apt.log" 2>&1; then
    why="$pkg could not be downloaded: $(grep -v '^$\|^W: \|^N: ' "$new/apt.log" | tail -1)"
    rm -rf "$new"
    return 1
  fi
  mkdir "$new/deb" "$new/modules"
  local members=('./boot/vmlinuz-*')
  for m in "${modules[@]}"; do members+=("./lib/modules/*/kernel/$m.ko"); done
  if ! dpkg-deb --fsys-tarfile "$new"/*.deb 2>"$new/unpack.log" |
       tar -x -C "$new/deb" --wildcards "${members[@]}" 2>>"$new/unpack.log" ||
     ! cp "$new"/deb/boot/vmlinuz-* "$new/vmlinuz" 2>>"$new/unpack.log"; then
    # A whole archive without some of the modules (say, built in) or a cut one.
    if grep -q 'Not found in archive' "$new/unpack.log" && ! grep -q 'Unexpected EOF' "$new/unpack.log"; then
      why="$pkg lacks the modules $(sed -n 's|.*/kernel/\(.*\)\.ko: Not found in archive|\1|p' "$new/unpack.log" |
        paste -sd ' ')"
    else
      why="the downloaded $pkg does not unpack: $(tail -1 "$new/unpack.log")"
    fi
    rm -rf "$new"
    return 1
  fi
  for m in "${modules[@]}"; do
    cp "$new"/deb/lib/modules/*/kernel/"$m.ko" "$new/modules/" 2>/dev/null || true
  done
  rm -rf "$new/deb" "$new"/*.deb "$new"/*.log
  echo "$pkg" >"$new/ready"
  if ! whole "$new" >/dev/null; then
    why="$pkg lacks the kernel image or the HID and USB modules"
    rm -rf "$new"
    return 1
  fi
  adopt "$new" "$pkg"
}

# Copies the newest Debian kernel package installed on this machine whose
# modules include ours into the cache.
host_kernel() {
  local pkg release new m
  for pkg in $(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 'linux-image-*' 2>/dev/null |
               awk '$1 == "ii" && $2 ~ /^linux-image-[0-9]/ { print $2 }' | sort -rV); do
    release=${pkg#linux-image-}
    release=${release%-unsigned}
    [ -r "$host_root/boot/vmlinuz-$release" ] || continue
    for m in "${modules[@]}"; do
      [ -r "$host_root/lib/modules/$release/kernel/$m.ko" ] || continue 2
    done
    new=$(scratch)
    mkdir "$new/modules"
    cp "$host_root/boot/vmlinuz-$release" "$new/vmlinuz" || true
    for m in "${modules[@]}"; do cp "$host_root/lib/modules/$release/kernel/$m.ko" "$new/modules/" || true; done
    echo "$pkg" >"$new/ready"
    whole "$new" >/dev/null || { rm -rf "$new"; continue; }
    adopt "$new" "$pkg"
    echo "vm: using $pkg as installed on this machine"
    return 0
  done
  return 1
}

# What runs killed in the middle left behind.
rm -rf "$cache"/new.* "$cache/kernel.link"
# Earlier versions kept CACHE/vmlinuz, CACHE/modules and CACHE/<package>.ready:
# move a whole kernel of theirs into the present layout.
readies=("$cache"/*.ready)
if [ ! -e "$cache/kernel" ] && [ -e "${readies[0]}" ]; then
  old=$(basename "${readies[0]}" .ready)
  echo "$old" >"$cache/ready"
  if whole "$cache" >/dev/null; then
    new=$(scratch)
    mv "$cache/vmlinuz" "$cache/modules" "$cache/ready" "$new/"
    adopt "$new" "$old"
  fi
fi
rm -rf "$cache/vmlinuz" "$cache/modules" "$cache/ready" "$cache"/*.ready

cached=$(whole "$cache/kernel" || true)
cache_state="none is cached"
if [ -z "$cached" ] && [ -s "$cache/kernel/ready" ]; then
  cache_state="the cached $(cat "$cache/kernel/ready") lacks modules the VM loads"
fi
# Which kernel linux-image-amd64 means today; its name changes with updates.
pkg=$( (apt-cache depends linux-image-amd64 2>/dev/null || true) |
       awk '/Depends: linux-image-/ { print $2; exit }')

if [ -n "$pkg" ] && [ "$pkg" = "$cached" ]; then
  exit 0
fi
if [ -n "$pkg" ]; then
  if fetch "$pkg"; then exit 0; fi
else
  why="apt names no linux-image-amd64 package"
fi
if [ -n "$cached" ]; then
  echo "vm: $why; using the cached kernel $cached"
  exit 0
fi
if host_kernel; then exit 0; fi
echo "vm: unavailable: no Debian kernel to boot ($why, $cache_state and none is installed); run apt-get update as root (scripts/setup.sh does) to enable the VM tests"
exit 77
