#!/usr/bin/env bash
# The traces the VM recorded of the kernel's answers (the blocks between
# "ORVA-TRACE NAME STATUS ARGS..." and "ORVA-TRACE-END" in its console log),
# replayed on the host by orva-usb --simulate=replay=...: each replay must
# end as the VM's run did and make the same trace again, apart from the times.
#
#   traces.sh BUILD_DIR            replay the last VM run's traces
#   traces.sh BUILD_DIR --take     and make them the replay cases in
#                                  tests/sim/traces (for a change of the
#                                  kernel's or the tool's side of the wire)
#
# The files the VM's commands read under /work are made again here, with the
# same bytes.
set -uo pipefail
build=$(cd "$1" && pwd)
take=${2:-}
log=$build/vm/console.log
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../sim/traces
if [ ! -s "$log" ]; then
  if [ -s "$build/vm/skipped" ]; then cat "$build/vm/skipped"; exit 77; fi
  echo "no console log at $log (did the VM run?)"; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../sim/traces/files.sh" "$work"

# The blocks, one file each, without the serial console's carriage returns.
mkdir "$work/vm"
tr -d '\r' <"$log" | awk -v dir="$work/vm" '
  /^ORVA-TRACE-END$/ { out = ""; next }
  /^ORVA-TRACE / { out = dir "/" $2 ".trace"; sub(/^ORVA-TRACE /, ""); print >> (dir "/index"); printf "" > out; next }
  out != "" && /^[WR] / { print >> out }'
[ -s "$work/vm/index" ] || { echo "the VM printed no traces"; exit 1; }

untimed() { sed -E 's/ @[0-9]+\.[0-9]{6}$//' "$1"; }
failed=0
while read -r name status args; do
  [ -s "$work/vm/$name.trace" ] || { echo "$name: the VM wrote no trace"; failed=1; continue; }
  read -r -a words <<<"${args//\/work\//$work/}"
  (cd "$work" && ORVA_RECORD=off ORVA_SERVICE_KEY=${ORVA_TEST_SERVICE_KEY:-} "$build/bin/orva-usb" \
     --simulate=replay="$work/vm/$name.trace" --trace "$work/$name.again" "${words[@]}" >/dev/null 2>"$work/$name.err")
  got=$?
  if [ $got -ne "$status" ] || ! diff <(untimed "$work/vm/$name.trace") "$work/$name.again" >"$work/$name.diff"; then
    echo "$name: exit $got (the VM's run $status): $(head -c 300 "$work/$name.err") $(head -4 "$work/$name.diff")"
    failed=1
  else
    echo "$name: the same $(wc -l <"$work/$name.again") reports, exit $got"
  fi
done <"$work/vm/index"
[ $failed -eq 0 ] || exit 1
if [ "$take" = --take ]; then
  cp "$work"/vm/*.trace "$cases/"
  cp "$work/vm/index" "$cases/cases.txt"
  echo "taken into $cases"
fi
