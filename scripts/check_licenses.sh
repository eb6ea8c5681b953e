#!/usr/bin/env bash
# Checks the licenses/ folder of the Windows zip, and that the installer
# holds the same: every DLL in the zip, and every library that a mark in the
# programs' and DLLs' bytes shows linked in, has its entry in
# licenses/README.txt, and every entry its file in licenses/.
#   scripts/check_licenses.sh ZIP [MSI]
# One line for each thing missing; exit 1 when anything is.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 ZIP [MSI]" >&2; exit 2; }
zip=$(realpath "$1")
msi=${2:+$(realpath "$2")}
failures=0
fail() {
  echo "check_licenses: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || { echo "check_licenses: cannot unpack $zip" >&2; exit 1; }
folder=$(find "$work/zip" -mindepth 1 -maxdepth 1 -type d | head -1)
readme=$folder/licenses/README.txt
[ -n "$folder" ] && [ -f "$readme" ] || { echo "check_licenses: ${zip##*/} has no licenses/README.txt" >&2; exit 1; }

# The overview's entries: each "Library:" with its "Files:" and "Text:".
libraries=$(sed -n 's/^Library: *//p' "$readme")
named_files=$(sed -n 's/^Files: *//p' "$readme" | tr ' ,' '\n\n' | grep -i '\.dll$' || true)
while read -r text; do
  [ -s "$folder/licenses/$text" ] || fail "licenses/README.txt names licenses/$text, which is missing or empty"
done < <(sed -n 's/^Text: *//p' "$readme")
[ "$(grep -c '^Library:' "$readme")" = "$(grep -c '^Text:' "$readme")" ] ||
  fail "licenses/README.txt has an entry without its Text: line"

# Every DLL of the zip, by its path in the folder.
while read -r dll; do
  grep -qixF "$dll" <<<"$named_files" || fail "$dll has no entry in licenses/README.txt"
done < <(cd "$folder" && find . -type f -iname '*.dll' -printf '%P\n' | LC_ALL=C sort)

# Libraries linked in, known by a text that only they put into a program or
# DLL: the library's name in the overview, and the text.
marks=(
  "SQLite"            "SQLite format 3"
  "libarchive"        "libarchive 3."
  "zlib"              "Jean-loup Gailly"
  "OpenSSL"           "OPENSSL_init_crypto"
  "MinGW-w64 runtime" "Mingw-w64 runtime failure"
)
for ((i = 0; i < ${#marks[@]}; i += 2)); do
  library=${marks[i]} mark=${marks[i + 1]}
  holders=$(cd "$folder" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec grep -laF "$mark" {} + |
    sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' || true)
  [ -z "$holders" ] && continue
  grep -qxF "$library" <<<"$libraries" || fail "$library is linked into ${holders% } but has no entry in licenses/README.txt"
done

# The installer's files: the same folder.
if [ -n "$msi" ]; then
  mkdir "$work/msi"
  (cd "$work/msi" && msiextract "$msi" >/dev/null) || fail "msiextract cannot unpack ${msi##*/}"
  installed=$(find "$work/msi" -type d -name licenses | head -1)
  if [ -z "$installed" ]; then
    fail "${msi##*/} holds no licenses folder"
  else
    diff -r "$folder/licenses" "$installed" >/dev/null ||
      fail "${msi##*/}'s licenses folder differs from the zip's: $(diff -rq "$folder/licenses" "$installed" | head -3 | tr '\n' ' ')"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "check_licenses: $failures problem(s) with the licences of ${zip##*/}${msi:+ and ${msi##*/}}" >&2
  exit 1
fi
echo "check_licenses: every DLL and linked-in library of ${zip##*/} has its entry and licence file${msi:+, and ${msi##*/} holds the same folder}"
