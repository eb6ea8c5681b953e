#!/usr/bin/env bash
# Runs the same command lines with two builds of orva-usb against the
# simulated horn and compares what they did: the wire trace of each, byte
# for byte, their exit statuses, standard output and standard error. For a
# change that must leave the bytes on the wire as they are.
#
#   scripts/compare_traces.sh OLD/orva-usb NEW/orva-usb
#
# ORVA_SERVICE_KEY must hold the builds' service key for the updates.
# Prints one line per command line and exits 1 when any differs.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The simulated horns' operations leave no record in the user's data folder.
export ORVA_RECORD=off

head -c 4000 /dev/urandom >"$work/RunRAM_UpdateFW.bin"
head -c 30000 /dev/urandom >"$work/fw.bin"
head -c 777 /dev/urandom >"$work/raw.bin"
: >"$work/empty.bin"

# One command line a line; the words are split by the shell.
cases=(
  "--simulate list"
  "--simulate=horns=2,unrelated=3 list"
  "--simulate info"
  "--simulate=fw=01.0A,address=9,baud=19200,parity=3,stopbits=1 --json info"
  "--simulate=noreply info"
  "--simulate=replylen=12 info"
  "--simulate=type=B2 info"
  "--simulate=signature=DEADBEEF info"
  "--simulate=horns=2 --device 1 info"
  "--simulate set --address 17 --baud 9600 --parity even --stop 2"
  "--simulate=baud=9600,parity=1 set --address \$F7"
  "--simulate=drop=2 set --address 5"
  "--simulate=noreply set --address 5"
  "--simulate channel 0 on"
  "--simulate channel 1 off"
  "--simulate loader call"
  "--simulate loader jump"
  "--simulate send raw.bin"
  "--simulate=drop=3 send raw.bin"
  "--simulate=outlen=1 send raw.bin"
  "--simulate update fw.bin"
  "--simulate=fwafter=01.07,restart=20 update fw.bin"
  "--simulate=restart=600000 update fw.bin --timeout 0.3"
  "--simulate=type=B2 update fw.bin"
  "--simulate=noreply update fw.bin --no-wait"
  "--simulate=drop=132 update fw.bin"
  "--simulate update empty.bin"
  "--simulate wait"
)

failed=0
for c in "${cases[@]}"; do
  read -r -a words <<<"$c"
  for which in old new; do
    program=$old
    [ $which = new ] && program=$new
    (cd "$work" && "$program" --trace "$work/$which.trace" "${words[@]}" >"$work/$which.out" 2>"$work/$which.err" </dev/null)
    echo $? >"$work/$which.status"
  done
  # The measured time of an update differs from run to run.
  sed -i 's/"seconds":[0-9.e-]*/"seconds":_/' "$work/old.out" "$work/new.out"
  difference=""
  for part in trace status out err; do
    cmp -s "$work/old.$part" "$work/new.$part" || difference+=" $part"
  done
  if [ -z "$difference" ]; then
    printf 'same      %4d trace lines  %s\n' "$(wc -l <"$work/new.trace")" "$c"
  else
    printf 'DIFFERENT (%s )  %s\n' "$difference" "$c"
    for part in trace status out err; do
      cmp -s "$work/old.$part" "$work/new.$part" || diff "$work/old.$part" "$work/new.$part" | head -6 | sed 's/^/    /'
    done
    failed=1
  fi
done
exit $failed
