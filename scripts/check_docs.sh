#!/usr/bin/env bash
# Facts that live in the code once and that the documents repeat: each
# document must say what the code says.
#
#   - where the loader is looked for (transfer/loader_places_*.cpp): README,
#     both man pages and the Windows zip's README name the same places in the
#     same order;
#   - the range of every simulation option whose help shows one (the option
#     table in sim/horn_options.cpp, as `orva-usb --help` prints it): the
#     README's table and orva-usb(1) give the same range;
#   - the baud rates offered (link/protocol.h): the bash completion offers
#     the same;
#   - the exit statuses (cli/outcomes.h and the signals a cancel takes, as
#     `orva-usb --help` prints them): README's table and orva-usb(1) list the
#     same statuses, no more and no fewer.
#
#   scripts/check_docs.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
failed=0
complain() {
  echo "check_docs: $*"
  failed=1
}

# The words of a man page source as text: font requests and escapes gone.
man_text() {
  sed -E 's/^\.(B|I|BI|IR|RI|BR|IP|TP|PP|SH)( |$)//; s/\\f[BIRP]//g; s/\\-/-/g; s/\\%//g; s/\\&//g' "$1" | tr '\n' ' '
}

# in_order TEXT TOKEN...: the tokens appear in the text in this order.
in_order() {
  local text=$1 rest
  shift
  rest=$text
  for token in "$@"; do
    case "$rest" in
      *"$token"*) rest=${rest#*"$token"} ;;
      *) return 1 ;;
    esac
  done
}

# --- the loader's places ---
places_of() {  # the absolute paths and the variables the code's text names
  sed -n '/loaderPlacesText/,/^}/p' "$1" | grep -oE '(/[a-z][a-z/-]*[a-z]|\$XDG_[A-Z_]+|%[A-Za-z]+%)'
}
mapfile -t linux_places < <(places_of transfer/loader_places_posix.cpp)
mapfile -t windows_places < <(places_of transfer/loader_places_windows.cpp)
[ ${#linux_places[@]} -ge 3 ] || complain "found no Linux loader places in transfer/loader_places_posix.cpp"
[ ${#windows_places[@]} -ge 2 ] || complain "found no Windows loader places in transfer/loader_places_windows.cpp"
readme=$(tr '\n' ' ' <README.md | tr -d '`')
loader_section=${readme#*"### Where the loader is looked for"}
loader_section=${loader_section%%"##"*}
in_order "$loader_section" "${linux_places[@]}" || complain "README: the loader's places on Linux are not ${linux_places[*]}"
in_order "$loader_section" "${windows_places[@]}" || complain "README: the loader's places on Windows are not ${windows_places[*]}"
for page in packaging/man/ORVA_USB.1.in packaging/man/orva-usb.1.in; do
  in_order "$(man_text "$page")" "${linux_places[@]}" || complain "$page: the loader's places are not ${linux_places[*]}"
done
in_order "$(tr '\n' ' ' <packaging/windows/README.txt)" "${windows_places[@]}" ||
  complain "packaging/windows/README.txt: the loader's places are not ${windows_places[*]}"
"$build/bin/orva-usb" --help | tr '\n' ' ' | tr -s ' ' >"$build/help.txt"
in_order "$(cat "$build/help.txt")" "${linux_places[@]}" || complain "orva-usb --help: the loader's places are not ${linux_places[*]}"

# --- the simulation options' ranges ---
page=$(man_text packaging/man/orva-usb.1.in)
ranged=0
while read -r key low high; do
  ranged=$((ranged + 1))
  row=$(grep -E "^\| \`$key(=[^\`]*)?\` \|" README.md || true)
  case "$row" in
    *"$low..$high"*) ;;
    *) complain "README: the simulation option '$key' does not say its range $low..$high" ;;
  esac
  entry=${page#*"$key= "}
  entry=${entry%%".TP"*}
  case "$entry" in
    *"$low..$high"* | *"$low to $high"*) ;;
    *) complain "orva-usb(1): the simulation option '$key' does not say its range $low..$high" ;;
  esac
done < <("$build/bin/orva-usb" --help | sed -n '/^Simulation options/,$p' | tr '\n' '~' |
         sed 's/~                  / /g' | tr '~' '\n' |
         sed -nE 's/^  ([a-z]+)=[A-Z0-9.]+ .*[( ](-?[0-9]+)\.\.(-?[0-9]+)[,;)].*/\1 \2 \3/p')
[ $ranged -ge 3 ] || complain "found only $ranged simulation options with a range in orva-usb --help"

# --- the baud rates ---
rates=$(sed -n '/kBaudRates = {/,/};/p' link/protocol.h | grep -oE '[0-9]{3,}' | tr '\n' ' ' | sed 's/ $//')
completion=$(grep -oE 'compgen -W "300 [0-9 ]+"' packaging/bash-completion/orva-usb | sed -E 's/compgen -W "([0-9 ]+)"/\1/')
[ -n "$rates" ] || complain "found no baud rates in link/protocol.h"
[ "$completion" = "$rates" ] || complain "the bash completion offers the baud rates '$completion', the window '$rates'"

# --- the exit statuses ---
statuses_of() { grep -oE '[0-9]+' | sort -n -u | tr '\n' ' ' | sed 's/ $//'; }
help_statuses=$(grep -oE 'Exit status: [^.]*\.' "$build/help.txt" | grep -oE '(: |, )[0-9]+' | statuses_of)
readme_statuses=$(sed -n '/^### Exit statuses/,/^###* [^E]/p' README.md | grep -E '^\| [0-9]' | cut -d'|' -f2 | statuses_of)
man_statuses=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH [^E]/p' packaging/man/orva-usb.1.in | grep -A1 -E '^\.TP' |
               grep -E '^\.BR? [0-9]' | statuses_of)
[ -n "$help_statuses" ] || complain "found no exit statuses in orva-usb --help"
[ "$readme_statuses" = "$help_statuses" ] ||
  complain "README's exit statuses are '$readme_statuses', orva-usb --help says '$help_statuses'"
[ "$man_statuses" = "$help_statuses" ] ||
  complain "orva-usb(1)'s exit statuses are '$man_statuses', orva-usb --help says '$help_statuses'"

if [ $failed = 0 ]; then
  echo "check_docs: the loader's places, the simulation options' ranges, the baud rates and the exit statuses agree with the code"
fi
exit $failed
