#!/usr/bin/env bash
# scripts/check_licenses.sh on small zips made here: one that is complete
# passes, and each fault gets its one line naming what is missing.
#   check_licenses_cases.sh SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A zip of orva-usb-0-win64/ with the given files; "FILE=TEXT" writes TEXT.
make_zip() {
  local zip=$1 item
  shift
  rm -rf "$work/tree" && mkdir -p "$work/tree/orva-usb-0-win64/licenses"
  for item in "$@"; do
    mkdir -p "$(dirname "$work/tree/orva-usb-0-win64/${item%%=*}")"
    printf '%s' "${item#*=}" >"$work/tree/orva-usb-0-win64/${item%%=*}"
  done
  (cd "$work/tree" && cmake -E tar cf "$zip" --format=zip orva-usb-0-win64)
}
readme='Library: Qt
Files:   Qt6Core.dll platforms/qwindows.dll
Text:    qt6-base.txt

Library: SQLite
Files:   inside orva-usb.exe
Text:    sqlite3.txt
'
complete=("licenses/README.txt=$readme" "licenses/qt6-base.txt=LGPL" "licenses/sqlite3.txt=public domain"
          "Qt6Core.dll=MZ" "platforms/qwindows.dll=MZ" "orva-usb.exe=MZ SQLite format 3")

cases=(
  # name            extra files (|-separated)                         the line wanted on standard error
  complete          ""                                                ""
  unlisted-dll      "styles/qwindowsvistastyle.dll=MZ"                "check_licenses: styles/qwindowsvistastyle.dll has no entry in licenses/README.txt"
  empty-text        "licenses/sqlite3.txt="                           "check_licenses: licenses/README.txt names licenses/sqlite3.txt, which is missing or empty"
  unlisted-static   "orva-usb.exe=MZ SQLite format 3 Jean-loup Gailly" "check_licenses: zlib is linked into orva-usb.exe but has no entry in licenses/README.txt"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]} wanted=${cases[i + 2]}
  IFS='|' read -r -a extra <<<"${cases[i + 1]}"
  make_zip "$work/$name.zip" "${complete[@]}" "${extra[@]}"
  err=$(bash "$script" "$work/$name.zip" 2>&1 >/dev/null)
  status=$?
  if [ -z "$wanted" ]; then
    [ "$status" = 0 ] || { echo "FAIL $name: status $status: $err"; failed=1; }
  elif [ "$status" != 1 ] || ! grep -qxF "$wanted" <<<"$err"; then
    echo "FAIL $name: status $status, wanted 1 and the line '$wanted'; got: $err"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "PASS: $((${#cases[@]} / 3)) check_licenses cases"
exit "$failed"
