# Sourced by the scripts that need Debian packages (setup.sh, windows.sh).
#
#   ensure_packages PACKAGE...
#
# Of the packages named, those not installed are installed as root, without
# their recommends, after refreshing the package lists (apt_updated is then
# yes); for anyone else it prints the apt-get line that installs them and
# exits 1.
#
#   add_deb_src
#
# apt-get source needs deb-src lines; Debian's images ship only deb lines.
# As root it adds them for the same archives (one list of this project's
# own, rewritten each time) and refreshes the package lists.
apt_updated=no

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt_updated=yes
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These Debian packages are missing. Install them, then run this again:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}

add_deb_src() {
  local list=/etc/apt/sources.list.d/orva-usb-deb-src.sources
  : >"$list.tmp"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$list" ] && continue
    grep -q 'debian' "$f" || continue
    sed -n 's/^Types: deb$/Types: deb-src/; p' "$f" >>"$list.tmp"
    echo >>"$list.tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/orva-usb-deb-src.list
  fi
  mv "$list.tmp" "$list"
  apt-get update -qq || return 1
  apt_updated=yes
}
