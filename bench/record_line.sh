#!/usr/bin/env bash
# What the line's database costs the runs of a station when it is in the way:
#   1. info --all on 8 simulated horns while another session holds the
#      record's table locked, with the server's defaults and with the line's
#      own options (options='-c search_path=public'): the run waits for the
#      lock once (about 3 s), not once per horn, and never longer.
#   2. info, 20 runs each, with the record off, and while the line is in its
#      back-off with the connection string on the command line and in the
#      environment: the back-off costs no more than a record kept here.
# A benchmark, not a test: the times follow the machine's load.
#
# Usage: bench/record_line.sh [BUILD_DIR]        (default build/)
# Needs Debian's postgresql (the server binaries) and postgresql-client (psql).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
cmake --build "$build" --target orva-usb >/dev/null
tool=$build/bin/orva-usb
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  bash "$here/../tests/record/pg_server.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export ORVA_RECORD_CONFIG=$work/none.conf PGPASSFILE=$work/pg/pgpass
unset ORVA_SHARED_RECORD ORVA_STATION ORVA_RECORD_REQUIRED
seconds() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N); echo "$(( (e - s) / 1000000 )) ms"; }

conninfo=$(bash "$here/../tests/record/pg_server.sh" start "$work/pg")
"$tool" --record "$work/made.sqlite" --shared-record "$conninfo" --simulate info >/dev/null  # makes the tables
psql "$conninfo" -q -c "BEGIN; LOCK TABLE orva_records IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(600);" >/dev/null 2>&1 &
holder=$!
sleep 1
for options in "" " options='-c search_path=public'"; do
  echo "locked table, 8 horns, options [${options# }]: $(seconds timeout 120 "$tool" --record "$work/locked$RANDOM.sqlite" \
    --shared-record "$conninfo$options" --simulate=horns=8 info --all)"
done

away="host=$work/none dbname=line"
"$tool" --record "$work/r.sqlite" --shared-record "$away" --simulate info >/dev/null 2>&1 || true  # the back-off begins
twenty() { local s e; s=$(date +%s%N); for _ in $(seq 20); do "$@" >/dev/null 2>&1 || true; done; e=$(date +%s%N); echo "$(( (e - s) / 20000000 )) ms"; }
echo "info --record off:                   $(twenty "$tool" --record off --simulate info)"
echo "info --shared-record, in back-off:   $(twenty "$tool" --record "$work/r.sqlite" --shared-record "$away" --simulate info)"
echo "info ORVA_SHARED_RECORD, in back-off: $(ORVA_SHARED_RECORD=$away twenty "$tool" --record "$work/r.sqlite" --simulate info)"
