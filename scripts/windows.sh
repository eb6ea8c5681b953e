#!/usr/bin/env bash
# The Windows build, made on Debian: cross-compiled with MinGW-w64 against a
# Qt, hidapi, libmodbus and SQLite that this script builds for Windows from Debian's
# own source packages, then tested under wine.
#
#   scripts/windows.sh            build build-windows/ and its zip
#   scripts/windows.sh test       the same, then run the tests under wine
#   scripts/windows.sh toolchain  only make sure the Windows Qt, hidapi, libmodbus and SQLite exist
#
# Qt, hidapi, libmodbus and SQLite go to a cache outside the clone (ORVA_WINDOWS_CACHE, by
# default ~/.cache/orva-usb/windows), one folder per source version, compiler
# version and build recipe, and are built only when their folder is missing.
# Building them on a fresh machine takes a while (see README); with the cache
# present only the project itself is built.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
mode=${1:-build}
case "$mode" in build|test|toolchain) ;; *) echo "usage: $0 [build|test|toolchain]" >&2; exit 2 ;; esac

triplet=x86_64-w64-mingw32
toolchain_file=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# --- Debian packages -------------------------------------------------------
source "$repo/scripts/packages.sh"
packages=(
  cmake ninja-build perl dpkg-dev xz-utils patch tcl8.6 libsqlite3-dev
  g++-mingw-w64-x86-64-posix wine64
  qt6-base-dev qt6-base-dev-tools libhidapi-dev libmodbus-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils
  # the window's faces in wine's prefix: those fontconfig gives the Linux build
  fontconfig fonts-liberation fonts-dejavu-core
  # the installer
  wixl msitools
  # the shared record's case: the tests' PostgreSQL server with TLS
  postgresql openssl
  # the cases under wine inside the test VM
  qemu-system-x86 busybox-static cpio udev
)
ensure_packages "${packages[@]}"

# The Windows Qt must be the host Qt's version: the host gives moc, rcc and uic.
qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
hidapi_version=$(dpkg-query -W -f='${source:Version}' libhidapi-dev)
modbus_version=$(dpkg-query -W -f='${source:Version}' libmodbus-dev)
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
archive_version=$(dpkg-query -W -f='${source:Version}' libarchive-dev)
zlib_version=$(dpkg-query -W -f='${source:Version}' zlib1g)
libpq_version=$(dpkg-query -W -f='${source:Version}' libpq-dev)
gcc_version=$("$triplet-gcc-posix" -dumpfullversion)

cache=${ORVA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orva-usb/windows}

# What the tool needs of Qt: Core, Gui, Widgets, Test and the windows
# platform plugin with its native style. Everything else is left out to keep
# the build short.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_pkg_config=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
  # Windows' GDI font database, as by default: the DirectWrite one would
  # need the Direct2D plugin built too.
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_openssl=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON
  # Debian's source leaves out the Wintab header (its licence forbids
  # changes), which tablet input on Windows needs.
  -DFEATURE_tabletevent=OFF
)
hidapi_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
)
# hidapi's Windows backend as Debian ships it cannot start under wine 8.0,
# whose cfgmgr32 lacks CM_Get_Device_Interface_PropertyW and fails to list
# device interfaces: this patch looks the property function up optionally and
# lists the HID interfaces through setupapi when cfgmgr32 cannot. On Windows
# the cfgmgr32 path runs as before.
hidapi_patches=("$repo/scripts/patches/hidapi-enumerate-under-wine.patch")
# The toolchain file counts by its content, wherever the clone is.
recipe_key() { printf '%s\n' "$@" "$gcc_version" "$(sha256sum <"$toolchain_file")" | sha256sum | cut -c1-10; }
qt_prefix=$cache/qt6-base-$qt_version-mingw-$gcc_version-$(recipe_key "${qt_options[@]}")
hidapi_prefix=$cache/hidapi-$hidapi_version-mingw-$gcc_version-$(recipe_key "${hidapi_options[@]}" \
  "$(cat "${hidapi_patches[@]}" | sha256sum)")
# libmodbus's own build is autotools without a generated configure; its four
# sources are compiled here into a DLL with the configuration header its
# source ships for Windows.
modbus_options=(-O2 -DDLLBUILD -D_WIN32_WINNT=0x0601)
modbus_prefix=$cache/libmodbus-$modbus_version-mingw-$gcc_version-$(recipe_key "${modbus_options[@]}")
# SQLite, for the production record: its amalgamation sqlite3.c compiled
# into a static library, so the zip carries no DLL of it.
sqlite_options=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 -DSQLITE_OMIT_LOAD_EXTENSION)
sqlite_prefix=$cache/sqlite3-$sqlite_version-mingw-$gcc_version-$(recipe_key "${sqlite_options[@]}")

# libarchive, for the support bundle: a static library that writes tar.gz,
# with Debian's zlib (static too) for the gzip and every other format,
# filter, crypto library and program of its source left out.
archive_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF
  -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LZO=OFF
  -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF
  -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF
  # no regular expressions (they serve archive_match, which the tool does not use)
  -DPOSIX_REGEX_LIB=NONE
  # zlib built without ZLIB_WINAPI: said here, as the check would run a
  # Windows program (and CMake 3.25 crashes trying without an emulator)
  -DZLIB_WINAPI=0
)
archive_prefix=$cache/libarchive-$archive_version-zlib-$zlib_version-mingw-$gcc_version-$(recipe_key "${archive_options[@]}")

# libpq, for the line's shared record: the DLL of Debian's PostgreSQL source
# (the version of the host's libpq), with TLS from Debian's OpenSSL source
# linked in statically, so that a line's database can require it. Only what
# libpq needs is built: OpenSSL's two libraries (no engines, modules, legacy
# algorithms or tests), PostgreSQL's port and common libraries and libpq.
openssl_options=(no-shared no-tests no-engine no-dso no-legacy no-module)
libpq_options=(--with-ssl=openssl --without-readline --without-zlib --without-icu --without-llvm --disable-nls)
# OpenSSL's source is the newest apt can fetch (a security update may have
# left the host's version out of the archive); its version is in the folder.
libpq_folder() {
  echo "$cache/libpq-$libpq_version-openssl-$1-mingw-$gcc_version-$(recipe_key "${openssl_options[@]}" "${libpq_options[@]}")"
}

# apt-get source needs deb-src lines (scripts/packages.sh adds them, once).
ensure_deb_src() {
  if apt-cache showsrc "$1" 2>/dev/null | grep -x "Version: ${2:-.*}" >/dev/null; then return; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no source package $1 $2: add deb-src lines for Debian's archive" \
         "(as root this script does it), then run this again" >&2
    exit 1
  fi
  add_deb_src
  if ! apt-cache showsrc "$1" 2>/dev/null | grep -x "Version: ${2:-.*}" >/dev/null; then
    echo "apt has no source package $1 $2 even with deb-src lines" >&2
    exit 1
  fi
}

# Fetches Debian's source package $1=$2 into the cache's sources/, once.
fetch_source() {
  local package=$1 version=$2 downloads=$cache/sources
  [ -f "$downloads/${package}_${version#*:}.dsc" ] && return
  ensure_deb_src "$package" "$version"
  mkdir -p "$downloads"
  (cd "$downloads" && apt-get source --download-only -qq "$package=$version" 2>&1 |
     grep -v "couldn't be accessed by user '_apt'" || true)
  [ -f "$downloads/${package}_${version#*:}.dsc" ] || { echo "apt-get source gave no ${package}_${version#*:}.dsc" >&2; exit 1; }
}

# Unpacks Debian's source package (with Debian's patches) into $2.
unpack_source() {
  local package=$1 version=$2 dest=$3
  fetch_source "$package" "$version"
  local dsc=$cache/sources/${package}_${version#*:}.dsc
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  dpkg-source --no-check -x "$dsc" "$dest" >/dev/null
}

build_hidapi() {
  [ -f "$hidapi_prefix/.complete" ] && return
  echo "== hidapi $hidapi_version for Windows (once, into $hidapi_prefix)"
  local work=$cache/work/hidapi
  unpack_source hidapi "$hidapi_version" "$work/src"
  local patch
  for patch in "${hidapi_patches[@]}"; do
    patch -d "$work/src" -p1 --quiet --forward <"$patch" || { echo "cannot apply $patch to hidapi $hidapi_version" >&2; exit 1; }
  done
  rm -rf "$hidapi_prefix" "$work/build"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DCMAKE_INSTALL_PREFIX="$hidapi_prefix" "${hidapi_options[@]}" >"$work/configure.log" ||
    { tail -30 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  cmake --install "$work/build" >/dev/null
  touch "$hidapi_prefix/.complete"
  rm -rf "$work"
}

build_libmodbus() {
  [ -f "$modbus_prefix/.complete" ] && return
  echo "== libmodbus $modbus_version for Windows (once, into $modbus_prefix)"
  local work=$cache/work/libmodbus
  unpack_source libmodbus "$modbus_version" "$work/src"
  rm -rf "$modbus_prefix"
  mkdir -p "$modbus_prefix/bin" "$modbus_prefix/lib/cmake/libmodbus" "$modbus_prefix/include/modbus"
  local src=$work/src/src upstream=${modbus_version%%-*}
  local major=${upstream%%.*} minor=${upstream#*.}
  local micro=${minor#*.}
  minor=${minor%%.*}
  sed "s/@LIBMODBUS_VERSION@/$upstream/g" "$src/win32/config.h.win32" >"$src/config.h"
  sed -e "s/@LIBMODBUS_VERSION_MAJOR@/$major/g" -e "s/@LIBMODBUS_VERSION_MINOR@/$minor/g" \
      -e "s/@LIBMODBUS_VERSION_MICRO@/$micro/g" -e "s/@LIBMODBUS_VERSION@/$upstream/g" \
      "$src/modbus-version.h.in" >"$src/modbus-version.h"
  "$triplet-gcc-posix" "${modbus_options[@]}" -I"$src" -shared -o "$modbus_prefix/bin/libmodbus-5.dll" \
    "$src/modbus.c" "$src/modbus-data.c" "$src/modbus-rtu.c" "$src/modbus-tcp.c" \
    -Wl,--out-implib,"$modbus_prefix/lib/libmodbus.dll.a" -lws2_32 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
  cp "$src/modbus.h" "$src/modbus-rtu.h" "$src/modbus-tcp.h" "$src/modbus-version.h" "$modbus_prefix/include/modbus/"
  cat >"$modbus_prefix/lib/cmake/libmodbus/libmodbusConfig.cmake" <<'EOC'
# libmodbus for MinGW, built by scripts/windows.sh.
get_filename_component(_libmodbus_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET libmodbus::modbus)
  add_library(libmodbus::modbus SHARED IMPORTED)
  set_target_properties(libmodbus::modbus PROPERTIES
    IMPORTED_LOCATION "${_libmodbus_prefix}/bin/libmodbus-5.dll"
    IMPORTED_IMPLIB "${_libmodbus_prefix}/lib/libmodbus.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_libmodbus_prefix}/include/modbus")
endif()
EOC
  touch "$modbus_prefix/.complete"
  rm -rf "$work"
}

build_sqlite() {
  [ -f "$sqlite_prefix/.complete" ] && return
  echo "== SQLite $sqlite_version for Windows (once, into $sqlite_prefix)"
  local work=$cache/work/sqlite3
  unpack_source sqlite3 "$sqlite_version" "$work/src"
  rm -rf "$sqlite_prefix"
  # The source's own Tcl scripts join it into sqlite3.c on this machine; the
  # MinGW compiler makes the library of it.
  (cd "$work/src" && ./configure >"$work/configure.log" 2>&1 && make sqlite3.c >"$work/build.log" 2>&1) ||
    { tail -30 "$work/configure.log" "$work/build.log" 2>/dev/null; exit 1; }
  mkdir -p "$sqlite_prefix/include" "$sqlite_prefix/lib/cmake/SQLite3"
  "$triplet-gcc-posix" "${sqlite_options[@]}" -c "$work/src/sqlite3.c" -o "$work/sqlite3.o"
  "$triplet-ar" rcs "$sqlite_prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$work/src/sqlite3.h" "$sqlite_prefix/include/"
  # Found by find_package(SQLite3 CONFIG) through CMAKE_PREFIX_PATH, as the
  # cross-built Qt and hidapi are.
  cat >"$sqlite_prefix/lib/cmake/SQLite3/SQLite3Config.cmake" <<'EOC'
if(NOT TARGET SQLite::SQLite3)
  add_library(SQLite::SQLite3 STATIC IMPORTED)
  set_target_properties(SQLite::SQLite3 PROPERTIES
    IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/../../libsqlite3.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOC
  touch "$sqlite_prefix/.complete"
  rm -rf "$work"
}

build_libarchive() {
  [ -f "$archive_prefix/.complete" ] && return
  echo "== libarchive $archive_version with zlib $zlib_version for Windows (once, into $archive_prefix)"
  local work=$cache/work/libarchive
  rm -rf "$archive_prefix" "$work"
  mkdir -p "$archive_prefix/include" "$archive_prefix/lib/cmake/LibArchiveStatic"
  unpack_source zlib "$zlib_version" "$work/zlib"
  cmake -S "$work/zlib" -B "$work/zlib-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 || { tail -30 "$work/configure.log"; exit 1; }
  cmake --build "$work/zlib-build" --target zlibstatic -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  cp "$work/zlib-build/libzlibstatic.a" "$archive_prefix/lib/libz.a"
  cp "$work/zlib/zlib.h" "$work/zlib-build/zconf.h" "$archive_prefix/include/"
  unpack_source libarchive "$archive_version" "$work/src"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DZLIB_INCLUDE_DIR="$archive_prefix/include" -DZLIB_LIBRARY="$archive_prefix/lib/libz.a" \
    -DZLIB_WINAPI_WITH_LIB="$archive_prefix/lib/libz.a" \
    "${archive_options[@]}" >>"$work/configure.log" 2>&1 || { tail -30 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" --target archive_static -j "$jobs" >>"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  cp "$work/build/libarchive/libarchive_static.a" "$archive_prefix/lib/libarchive.a"
  cp "$work/src/libarchive/archive.h" "$work/src/libarchive/archive_entry.h" "$archive_prefix/include/"
  # Found by find_package(LibArchiveStatic CONFIG) through CMAKE_PREFIX_PATH.
  cat >"$archive_prefix/lib/cmake/LibArchiveStatic/LibArchiveStaticConfig.cmake" <<'EOC'
get_filename_component(_archive_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET LibArchive::Static)
  add_library(LibArchive::Static STATIC IMPORTED)
  set_target_properties(LibArchive::Static PROPERTIES
    IMPORTED_LOCATION "${_archive_prefix}/lib/libarchive.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_archive_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES "${_archive_prefix}/lib/libz.a")
endif()
EOC
  touch "$archive_prefix/.complete"
  rm -rf "$work"
}

build_libpq() {
  # The prefix of any OpenSSL version already built serves until libpq's
  # version or the recipe changes.
  local built
  for built in $(libpq_folder '*'); do
    if [ -f "$built/.complete" ]; then libpq_prefix=$built; return; fi
  done
  ensure_deb_src openssl ""
  # The newest that can be had: a mirror may not have a new security
  # update's files yet.
  local openssl_version="" v
  mkdir -p "$cache/sources"
  for v in $(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    (cd "$cache/sources" && apt-get source --download-only -qq "openssl=$v" >/dev/null 2>&1) || true
    if [ -f "$cache/sources/openssl_${v#*:}.dsc" ]; then openssl_version=$v; break; fi
  done
  [ -n "$openssl_version" ] || { echo "apt-get source cannot fetch any version of openssl" >&2; exit 1; }
  libpq_prefix=$(libpq_folder "$openssl_version")
  echo "== libpq $libpq_version with OpenSSL $openssl_version for Windows (once, into $libpq_prefix)"
  local work=$cache/work/libpq
  rm -rf "$libpq_prefix" "$work"
  mkdir -p "$libpq_prefix"
  unpack_source openssl "$openssl_version" "$work/openssl"
  (cd "$work/openssl" &&
    ./Configure mingw64 --cross-compile-prefix="$triplet-" --prefix="$work/ssl" --libdir=lib "${openssl_options[@]}" \
      >"$work/configure.log" 2>&1 &&
    make -j "$jobs" build_libs >"$work/build.log" 2>&1 && make install_dev >>"$work/build.log" 2>&1) ||
    { tail -40 "$work/configure.log" "$work/build.log" 2>/dev/null; exit 1; }
  unpack_source postgresql-15 "$libpq_version" "$work/pg"
  (cd "$work/pg" &&
    ./configure --host="$triplet" --prefix="$libpq_prefix" "${libpq_options[@]}" \
      CPPFLAGS="-I$work/ssl/include" LDFLAGS="-L$work/ssl/lib" LIBS="-lcrypt32 -lws2_32 -lgdi32" \
      >>"$work/configure.log" 2>&1 &&
    make -C src/interfaces/libpq -j "$jobs" >>"$work/build.log" 2>&1) ||
    { tail -40 "$work/configure.log" "$work/build.log" 2>/dev/null; exit 1; }
  mkdir -p "$libpq_prefix/bin" "$libpq_prefix/include" "$libpq_prefix/lib/cmake/LibPQWin"
  cp "$work/pg/src/interfaces/libpq/libpq.dll" "$libpq_prefix/bin/"
  cp "$work/pg/src/interfaces/libpq/libpq-fe.h" "$work/pg/src/include/postgres_ext.h" \
     "$work/pg/src/include/pg_config_ext.h" "$libpq_prefix/include/"
  # Found by find_package(LibPQWin CONFIG): the header for the tool, which
  # loads the DLL when a shared record is first used, and the DLL to ship.
  cat >"$libpq_prefix/lib/cmake/LibPQWin/LibPQWinConfig.cmake" <<'EOC'
get_filename_component(_libpq_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(LIBPQ_INCLUDE_DIRS "${_libpq_prefix}/include")
set(LIBPQ_DLL "${_libpq_prefix}/bin/libpq.dll")
if(NOT TARGET LibPQ::Header)
  add_library(LibPQ::Header INTERFACE IMPORTED)
  set_target_properties(LibPQ::Header PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_libpq_prefix}/include")
endif()
EOC
  touch "$libpq_prefix/.complete"
  rm -rf "$work"
}

build_qt() {
  [ -f "$qt_prefix/.complete" ] && return
  echo "== Qt $qt_version for Windows (once, into $qt_prefix; this takes a while)"
  local work=$cache/work/qt
  local start=$SECONDS
  # An interrupted build of the same recipe goes on where it stopped.
  if [ "$(cat "$work/recipe" 2>/dev/null)" != "$qt_prefix" ] || [ ! -f "$work/src/CMakeLists.txt" ]; then
    rm -rf "$work"
    unpack_source qt6-base "$qt_version" "$work/src"
    echo "$qt_prefix" >"$work/recipe"
  fi
  rm -rf "$qt_prefix"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${qt_options[@]}" >"$work/configure.log" 2>&1 ||
    { tail -40 "$work/configure.log"; exit 1; }
  # Its compiler output is long and full of harmless warnings: kept in a
  # log, shown only when the build fails.
  cmake --build "$work/build" -j "$jobs" -- -k 0 >"$work/build.log" 2>&1 ||
    { grep -B2 -A8 -m3 "error" "$work/build.log" | head -60; echo "the Qt build failed; its log: $work/build.log" >&2; exit 1; }
  cmake --install "$work/build" >/dev/null
  touch "$qt_prefix/.complete"
  echo "Qt for Windows built in $(( (SECONDS - start) / 60 )) min"
  rm -rf "$work"
}

build_hidapi
build_libmodbus
build_sqlite
build_libarchive
build_libpq
build_qt
[ "$mode" = toolchain ] && exit 0

# --- the libraries' licences -----------------------------------------------
# The licenses/ folder of the zip and the installer: for every library of
# base/libraries.txt that the Windows programs carry, a file with its Debian
# copyright file (from the source package built above or, for the compiler's
# runtime, from the installed package that holds its DLL) and the full texts
# of the common licences that file refers to; and README.txt, the overview.
# The same versions go to the programs (orva-usb --licenses).
openssl_version=${libpq_prefix##*-openssl-}
openssl_version=${openssl_version%-mingw-"$gcc_version"-*}
declare -A built_version=(
  [qt6-base]=$qt_version [hidapi]=$hidapi_version [libmodbus]=$modbus_version [sqlite3]=$sqlite_version
  [libarchive]=$archive_version [zlib]=$zlib_version [postgresql-15]=$libpq_version [openssl]=$openssl_version)
licenses=$repo/build-windows/licenses
library_versions=()
gather_licenses() {
  rm -rf "$licenses"
  mkdir -p "$licenses"
  cat >"$licenses/README.txt" <<'EOT'
The libraries of ORVA USB for Windows
=====================================

orva-usb.exe and ORVA_USB.exe are proprietary; they carry the libraries
below, each under its own licence. Each library's file in this folder holds
its copyright notices and licence terms as its Debian source package states
them (debian/copyright), followed by the full texts of the licences named
there. Each library was built from the Debian 12 source package named in
its entry; that source, with Debian's changes, can be had with

    apt-get source NAME=VERSION     (on Debian 12, with deb-src lines)

or from https://snapshot.debian.org/package/NAME/VERSION/. The libraries
under the LGPL are DLLs of their own beside the programs, which may be
replaced by other builds of the same library.
EOT
  local name licence source linux files version source_version package text dll path snapshot named
  trimmed() { sed 's/^ *//; s/ *$//' <<<"$1"; }
  while IFS='|' read -r name licence source linux files; do
    name=$(trimmed "$name") licence=$(trimmed "$licence") source=$(trimmed "$source") files=$(trimmed "$files")
    [ "$files" = - ] && continue
    text=$licenses/$source.txt
    if [ -n "${built_version[$source]:-}" ]; then
      version=${built_version[$source]} source_version=${built_version[$source]}
      fetch_source "$source" "$version"
      tar -xJOf "$cache/sources/${source}_${version#*:}.debian.tar.xz" debian/copyright >"$text.copyright" ||
        { echo "no debian/copyright in ${source}_${version#*:}.debian.tar.xz" >&2; exit 1; }
    else
      # Part of the compiler: the installed package that holds its first DLL.
      dll=${files%%.dll*}.dll
      dll=${dll##* }
      path=$(readlink -f "$("$triplet-g++-posix" -print-file-name="$dll")")
      package=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
      [ -n "$package" ] && [ -f "/usr/share/doc/$package/copyright" ] ||
        { echo "no installed Debian package with a copyright file holds $path ($name)" >&2; exit 1; }
      version=$(dpkg-query -W -f='${Version}' "$package")
      source_version=$(dpkg-query -W -f='${source:Version}' "$package")
      [ "$(dpkg-query -W -f='${source:Package}' "$package")" = "$source" ] ||
        { echo "$path is in $package, not built from $source as base/libraries.txt says" >&2; exit 1; }
      cp "/usr/share/doc/$package/copyright" "$text.copyright"
    fi
    snapshot=https://snapshot.debian.org/package/$source/$(printf '%s' "$source_version" |
      sed 's/%/%25/g; s/+/%2B/g; s/:/%3A/g; s/~/%7E/g')/
    {
      echo "$name $version, as orva-usb for Windows carries it"
      echo "Licence: $licence"
      echo "Files:   $files"
      echo "Source:  Debian 12's source package $source $source_version:"
      echo "         apt-get source $source=$source_version"
      echo "         $snapshot"
      echo
      echo "==== its copyright and licences: debian/copyright of $source $source_version ===="
      echo
      cat "$text.copyright"
      # The common licences it names, in full (Debian's copies, base-files).
      { grep -o 'common-licenses/[A-Za-z0-9.+-]*' "$text.copyright" || true; } | sed 's/\.*$//' |
        while read -r named; do readlink -f "/usr/share/$named"; done | sort -u |
        while read -r named; do
          [ -f "$named" ] || continue
          echo
          echo "==== the full text of ${named##*/} ($named) ===="
          echo
          cat "$named"
        done
    } >"$text"
    rm "$text.copyright"
    cat >>"$licenses/README.txt" <<EOT

Library: $name
Version: $version
Licence: $licence
Files:   $files
Text:    ${text##*/}
Source:  $source $source_version (apt-get source $source=$source_version;
         $snapshot)
EOT
    library_versions+=("$source=$version")
  done < <(grep -v '^#' "$repo/base/libraries.txt" | grep .)
}
gather_licenses

# --- the project -----------------------------------------------------------
echo "== build-windows/ (cross-built with MinGW-w64)"
# The trace comparisons under wine run the Linux build of build/bin when
# there is one (./test.sh builds it first).
linux_bin=""
[ -x "$repo/build/bin/orva-usb" ] && linux_bin=$repo/build/bin
# The packages' folders found at configure time stay in CMake's cache: a new
# Qt, hidapi, libmodbus, SQLite, libarchive or libpq recipe (a new folder) configures anew.
if [ "$(cat build-windows/toolchain 2>/dev/null)" != "$qt_prefix;$hidapi_prefix;$modbus_prefix;$sqlite_prefix;$archive_prefix;$libpq_prefix" ]; then
  rm -rf build-windows/CMakeCache.txt build-windows/CMakeFiles
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
  -DCMAKE_BUILD_TYPE=Release -DORVA_WERROR=ON \
  -DCMAKE_PREFIX_PATH="$qt_prefix;$hidapi_prefix;$modbus_prefix;$sqlite_prefix;$archive_prefix;$libpq_prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DORVA_LINUX_BIN="$linux_bin" -DORVA_LICENSES_DIR="$licenses" \
  -DORVA_LIBRARY_VERSIONS="$(IFS=';'; echo "${library_versions[*]}")" >/dev/null
echo "$qt_prefix;$hidapi_prefix;$modbus_prefix;$sqlite_prefix;$archive_prefix;$libpq_prefix" >build-windows/toolchain
cmake --build build-windows -j "$jobs"
(cd build-windows && cpack -G ZIP >/dev/null)
zip=$(ls build-windows/orva-usb-*-win64.zip)
echo "Packaged $zip"
rm -f build-windows/orva-usb-*-x64.msi
bash scripts/msi.sh "$zip" "${zip%-win64.zip}-x64.msi"
[ "$mode" = test ] || exit 0

echo "== the licences in the zip and the installer"
bash scripts/check_licenses.sh "$zip" "${zip%-win64.zip}-x64.msi"

echo "== build-windows/ tests under wine"
# Wine creates even Qt's hidden message windows through its X11 driver: the
# tests run with an Xvfb display of their own. A new wine prefix takes a
# while to set up: once, before the tests run side by side.
export ORVA_WINEPREFIX=$repo/build-windows/wine
cat >build-windows/run-tests.sh <<EOS
#!/usr/bin/env bash
set -e
# Each step says what failed: a log of the run shows it next to the tests.
if [ ! -f "\$ORVA_WINEPREFIX/system.reg" ]; then
  echo "making the wine prefix \$ORVA_WINEPREFIX"
  "$repo/tests/windows/wine.sh" wineboot.exe --init >"$repo/build-windows/wineboot.log" 2>&1 ||
    { cat "$repo/build-windows/wineboot.log"; echo "wineboot failed (above); the tests make the prefix themselves"; }
  # wineboot returns before the prefix's registry is written out.
  "$repo/tests/windows/wine.sh" --server -w || true
fi
if ! grep -q 'Fonts\\\\\\\\Replacements' "\$ORVA_WINEPREFIX/user.reg" 2>/dev/null; then
  "$repo/tests/windows/wine.sh" --fonts || { echo "cannot give the wine prefix its fonts (above)"; exit 1; }
fi
"$repo/tests/windows/wine.sh" --server -w || true
# Wine's server and its own processes (services, device drivers) keep the
# output of the program that started them open, and CTest waits for a test's
# output to close: a test binary of 20 ms of tests took 3 minutes, until the
# last program in the prefix had ended. So they are started here, their
# output in a log, and kept up for the whole run by one program that waits
# (a cmd.exe reading a pipe that stays open until the tests are done); each
# test's start is then seconds shorter too.
kept="$repo/build-windows/wine-kept"
rm -f "\$kept" && mkfifo "\$kept"
"$repo/tests/windows/wine.sh" --server -p >"\$kept.log" 2>&1
"$repo/tests/windows/wine.sh" cmd.exe <"\$kept" >>"\$kept.log" 2>&1 &
sleep 86400 >"\$kept" &
holder=\$!
trap 'kill \$holder 2>/dev/null; "$repo/tests/windows/wine.sh" --server -k 2>/dev/null || true' EXIT
"$repo/tests/windows/wine.sh" cmd.exe /c exit >>"\$kept.log" 2>&1 ||
  { cat "\$kept.log"; echo "wine does not start in the prefix (above)"; exit 1; }
cd "$repo/build-windows" && ctest --output-on-failure -j "$jobs"
EOS
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash build-windows/run-tests.sh ||
  { status=$?; echo "the tests under wine failed with status $status"; exit "$status"; }

# The zip on its own: unpacked into an empty folder, both programs start from
# it without anything else on wine's search path.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$repo/$zip")
program_dir=$(ls -d "$unpacked"/orva-usb-*-win64)
version=$(WINEPATH= tests/windows/wine.sh "$program_dir/orva-usb.exe" --version 2>&1 | tr -d '\r')
case "$version" in
  "orva-usb "*) echo "The zip's orva-usb.exe runs on its own: $version" ;;
  *) echo "The zip's orva-usb.exe does not start on its own: $version" >&2; exit 1 ;;
esac
# The window needs the platform plugin from the zip: it starts on Xvfb and
# ends at its first paint.
if xvfb-run -a -s "-screen 0 1024x768x24" timeout 120 \
     env WINEPATH= tests/windows/wine.sh "$program_dir/ORVA_USB.exe" --simulate --exit-at-first-paint \
     >"$unpacked/window.log" 2>&1; then
  echo "The zip's ORVA_USB.exe shows its window on its own"
else
  echo "The zip's ORVA_USB.exe did not show its window on its own:" >&2
  cat "$unpacked/window.log" >&2
  exit 1
fi
