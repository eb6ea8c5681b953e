#!/usr/bin/env bash
# Production-line pace, against the simulated horn on a paced wire:
# pace=1000 gives each horn one output report per 1 ms frame, as a
# full-speed interrupt endpoint does.
#   1. One horn's update (with its version asked before and after) against
#      its wire time: the output reports it writes x 1 ms.
#   2. update --all of 8 horns at once against the update of one horn,
#      measured in the same run.
# Prints both ratios, with PASS or MISS against 1.03 and 1.10. A benchmark,
# not a test: the times follow the machine's load, and nothing fails on a
# MISS (the exit status is that of the runs).
#
# Usage: bench/production.sh [BUILD_DIR]        (default build/)
# ORVA_BENCH_FIRMWARE_KIB  the firmware's size (default 2048, the largest)
# ORVA_BENCH_ROUNDS        rounds of both, alternating (default 1)
# ORVA_SERVICE_KEY         the service key (default: the build's ServiceKey)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kib=${ORVA_BENCH_FIRMWARE_KIB:-2048}
rounds=${ORVA_BENCH_ROUNDS:-1}
cmake --build "$build" --target orva-usb >/dev/null
tool=$build/bin/orva-usb

key=${ORVA_SERVICE_KEY:-}
if [ -z "$key" ]; then
  if [ -n "$(sed -n 's/^ServiceKeySha256:STRING=//p' "$build/CMakeCache.txt")" ]; then
    echo "bench: this build knows only the service key's digest: set ORVA_SERVICE_KEY" >&2
    exit 2
  fi
  key=$(sed -n 's/^ServiceKey:STRING=//p' "$build/CMakeCache.txt")
fi
export ORVA_SERVICE_KEY=$key

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 8192 /dev/urandom >RunRAM_UpdateFW.bin
head -c $((kib * 1024)) /dev/urandom >fw.bin

# The output reports one update writes, from the trace of an unpaced run:
# the information request, the header, the data reports, "Jump Loader" and
# the request after the horn is back.
"$tool" --simulate=fwafter=01.07 --trace trace update fw.bin >/dev/null
reports=$(grep -c '^W ' trace)

now() { date +%s.%N; }
: >times
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  "$tool" --simulate=pace=1000,fwafter=01.07 update fw.bin >one.out
  t1=$(now)
  "$tool" --simulate=horns=8,pace=1000,fwafter=01.07 update --all fw.bin >all.out
  t2=$(now)
  grep -q '01.00 -> 01.07' one.out || { echo "bench: one horn's update did not verify" >&2; cat one.out >&2; exit 1; }
  [ "$(grep -c '  updated$' all.out)" -eq 8 ] || { echo "bench: not every horn was updated" >&2; cat all.out >&2; exit 1; }
  echo "$r $t0 $t1 $t2" >>times
done

awk -v reports="$reports" -v kib="$kib" '
  { one = $3 - $2; all = $4 - $3
    printf "round %d: one horn %.3f s, 8 horns at once %.3f s\n", $1, one, all
    o += one; a += all; n++ }
  END {
    one = o / n; all = a / n; wire = reports / 1000
    r1 = one / wire; r8 = all / one
    printf "firmware %d KiB: %d output reports, wire time %.3f s at one report per 1 ms frame\n", kib, reports, wire
    printf "one horn:   update %.3f s, ratio to its wire time %.3f (at most 1.03): %s\n", one, r1, r1 <= 1.03 ? "PASS" : "MISS"
    printf "8 horns:    update --all %.3f s, ratio to one horn %.3f (at most 1.10): %s\n", all, r8, r8 <= 1.10 ? "PASS" : "MISS"
  }' times
