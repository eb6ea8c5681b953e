#!/usr/bin/env bash
# Checks the Debian package that `cmake --build BUILD --target package` made:
# lintian without errors, the desktop entry and the AppStream metadata valid,
# the man pages without groff warnings, exactly the expected files, the udev
# rule for the build's vendor ID, every command and option of orva-usb in its
# man page and completion, and the programs and the bash completion working
# from the unpacked package.
#   scripts/check_package.sh [BUILD]        (default build)
set -euo pipefail
build=${1:-build}

failures=0
fail() {
  echo "check_package: $*" >&2
  failures=$((failures + 1))
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
[ -f "$build/CMakeCache.txt" ] || { echo "check_package: no CMake build in '$build'" >&2; exit 1; }
version=$(cache_value CMAKE_PROJECT_VERSION)
deb="$build/orva-usb_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "check_package: '$deb' is missing; run: cmake --build $build --target package" >&2; exit 1; }
vendor=$(printf '%04x' "$(cache_value TargetVendorId)")
echo "check_package: $deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# lintian fails on errors only; its warnings are shown.
lintian --allow-root --fail-on error "$deb" || fail "lintian reports errors (above)"

depends=$(dpkg-deb -f "$deb" Depends)
for p in fonts-liberation libqt6widgets6 libhidapi-hidraw0 libudev1 libmodbus5 libsqlite3-0 libpq5 libarchive13; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done

# Every file of the package, no more and no less: nothing from the build
# tree (simulated horns, tests, benchmarks) slips in.
app_id=io.github.orva_usb.orva_usb
expected="usr/bin/ORVA_USB
usr/bin/orva-usb
usr/lib/udev/rules.d/70-orva-usb.rules
usr/share/applications/$app_id.desktop
usr/share/bash-completion/completions/orva-usb
usr/share/doc/orva-usb/changelog.gz
usr/share/doc/orva-usb/copyright
usr/share/icons/hicolor/scalable/apps/orva-usb.svg
usr/share/man/man1/ORVA_USB.1.gz
usr/share/man/man1/orva-usb.1.gz
usr/share/metainfo/$app_id.metainfo.xml"
actual=$(cd "$root" && find . ! -type d -printf '%P\n' | LC_ALL=C sort)
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  fail "the package's files differ from the expected ones (< expected, > packaged):"
  diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || true
fi

rule="$root/usr/lib/udev/rules.d/70-orva-usb.rules"
product=$(sed -nE 's/.*TargetProductId = 0[xX]([0-9a-fA-F]+);.*/\1/p' "$build/generated/orva_settings.h" | tr 'A-F' 'a-f')
want="SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$vendor\", ATTRS{idProduct}==\"$product\", TAG+=\"uaccess\""
if [ -f "$rule" ] && ! grep -qxF "$want" "$rule"; then
  fail "the udev rule lacks the line: $want"
fi

# Clean means silent: hints count as well.
check_quiet() {
  local what=$1 out
  shift
  out=$("$@" 2>&1) || { fail "$what failed: $out"; return; }
  # appstreamcli ends with one line of verdict, after any issues (E:, W:, I:).
  out=$(grep -vE '^$|^(✔ )?Validation was successful\.?$' <<<"$out" || true)
  [ -z "$out" ] || fail "$what: $out"
}
check_quiet desktop-file-validate desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check_quiet "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
# The metadata, desktop entry and icon together, as a software centre sees them.
check_quiet "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# What `orva-usb --help` names, its man page and completion know too; the
# same for the options of `ORVA_USB --help` and its man page.
help=$("$root/usr/bin/orva-usb" --help) || fail "orva-usb --help failed"
page=$(zcat "$root/usr/share/man/man1/orva-usb.1.gz")
completion=$(cat "$root/usr/share/bash-completion/completions/orva-usb")
commands=$(sed -n '/^Commands:/,/^$/ s/^  \([a-z]\+\) .*/\1/p' <<<"$help")
options=$(sed -n '/^Options:/,/^$/ s/^  \(-h, \)\?--\([a-z-]\+\).*/\2/p' <<<"$help")
keys=$(sed -n '/^Simulation options/,$ s/^  \([a-z]\+=\?\).*/\1/p' <<<"$help")
if [ -z "$commands" ] || [ -z "$options" ] || [ -z "$keys" ]; then
  fail "orva-usb --help no longer has the sections Commands, Options and Simulation options"
fi
for c in $commands; do
  grep -q "^\.B $c\b" <<<"$page" || fail "orva-usb.1 does not describe the command '$c'"
  grep -qw "$c" <<<"$completion" || fail "the bash completion does not know the command '$c'"
done
for o in $options; do
  grep -qF -- "\\-\\-${o//-/\\-}" <<<"$page" || fail "orva-usb.1 does not describe --$o"
  grep -qF -- "--$o" <<<"$completion" || fail "the bash completion does not know --$o"
done
for k in $keys; do
  grep -qE -- "(^\.BI? |fB)$k" <<<"$page" || fail "orva-usb.1 does not describe the simulation option '$k'"
  grep -qE -- "[ \"]$k( |\")" <<<"$completion" || fail "the bash completion does not know the simulation option '$k'"
done
window_help=$("$root/usr/bin/ORVA_USB" --help) || fail "ORVA_USB --help failed"
window_page=$(zcat "$root/usr/share/man/man1/ORVA_USB.1.gz")
window_options=$(sed -n 's/^  --\([a-z-]\+\).*/\1/p' <<<"$window_help")
for o in $window_options; do
  grep -qF -- "\\-\\-${o//-/\\-}" <<<"$window_page" || fail "ORVA_USB.1 does not describe --$o"
done

# The programs, from the package: their own libraries come from the system,
# not from the build tree.
for program in ORVA_USB orva-usb; do
  if readelf -d "$root/usr/bin/$program" | grep -qE 'RPATH|RUNPATH'; then
    fail "$program carries a library path: $(readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH')"
  fi
  out=$("$root/usr/bin/$program" --version 2>&1) || fail "$program --version failed: $out"
  [ "$out" = "$program $version" ] || fail "$program --version says '$out', not '$program $version'"
done
# No record of this check in the user's data folder.
if out=$(ORVA_RECORD=off "$root/usr/bin/orva-usb" --simulate info 2>&1); then
  grep -q '^Modbus RTU: *Device Address: 1, *Config: 115200,N,8,1$' <<<"$out" ||
    fail "orva-usb --simulate info from the package printed: $out"
else
  fail "orva-usb --simulate info from the package failed: $out"
fi

# The completion as bash runs it: the line split at blanks and at bash's
# word-break characters, and each completion put in place of the text after
# the last of them.
completion_cases=(
  # typed after "orva-usb "           the completed lines, each ending in "|"
  ''                                  'list|info|set|update|send|recover|channel|loader|wait|bus|history|sync|report|'
  'bus '                              'bus check|bus scan|'
  'bus scan /dev/null --fu'           'bus scan /dev/null --function|'
  'history --operati'                  'history --operation|'
  'sync --st'                         'sync --status|'
  'set --pa'                          'set --parity|'
  'channel 1 '                        'channel 1 on|channel 1 off|'
  '--simulate=horns=2 --device '      '--simulate=horns=2 --device 1|--simulate=horns=2 --device sim:0|--simulate=horns=2 --device 2|--simulate=horns=2 --device sim:1|'
  '--simulate=horns=2 info --device sim:' '--simulate=horns=2 info --device sim:0|--simulate=horns=2 info --device sim:1|'
  '--simulate=horns=2,unr'            '--simulate=horns=2,unrelated=|'
)
typed=() wanted=()
for ((i = 0; i < ${#completion_cases[@]}; i += 2)); do
  typed+=("${completion_cases[i]}")
  wanted+=("${completion_cases[i + 1]}")
done
completions=$(
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/usr/share/bash-completion/completions/orva-usb"
    prog="$1/usr/bin/orva-usb"
    shift
    for typed in "$@"; do
      line="$prog $typed"
      COMP_LINE=$line COMP_POINT=${#line}
      mapfile -t COMP_WORDS < <(grep -oE "[=:]+|[^[:space:]=:]+" <<<"$line")
      [[ $line == *[[:space:]=:] ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      word=${line##*[[:space:]=:]}
      # compopt speaks only inside a real completion.
      _orva_usb "$prog" "$word" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
      out=""
      for r in "${COMPREPLY[@]}"; do out+="${line%"$word"}$r|"; done
      echo "${out//"$prog "/}"
    done' _ "$root" "${typed[@]}"
) || fail "the bash completion failed"
mapfile -t got <<<"$completions"
for i in "${!typed[@]}"; do
  [ "${got[i]-}" = "${wanted[i]}" ] || fail "completing 'orva-usb ${typed[i]}' gives '${got[i]-}', not '${wanted[i]}'"
done

if [ "$failures" -gt 0 ]; then
  echo "check_package: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "check_package: all checks passed"
