#!/usr/bin/env bash
# The Windows programs under wine, end to end:
#   cases.sh list-empty      orva-usb.exe list on wine's HID bus, which has no horn: exit 3
#   cases.sh trace VERB      orva-usb.exe --simulate VERB writes the very trace bytes the
#                            Linux build writes for the same run (info, set, send, update)
#   cases.sh bus             orva-usb.exe bus check on a COM port that wine maps to the
#                            pseudo-terminal of the simulated horns' RS-485 side (bus-horn
#                            of the Linux build): the horn answers at its settings, and is
#                            silent at another rate
#   cases.sh window          ORVA_USB.exe --simulate on Xvfb finds the horn: its window
#                            is mapped and its trace holds the information request and reply
#   cases.sh shared-record   orva-usb.exe and the Linux orva-usb, two stations at once,
#                            record to the line's PostgreSQL (the tests' own server, over
#                            127.0.0.1 with TLS required; the Windows station's password in
#                            %APPDATA%\postgresql\pgpass.conf): every record arrives once
#   cases.sh layout          ORVA_USB.exe lays its window out as the Linux build does: the
#                            same widgets at the same places with the same texts, and each
#                            text as wide (within 5 % or 2 px: GDI rounds each glyph's
#                            advance) in the same fonts (a serif stand-in is 6-20 % off)
# Environment: ORVA_WINDOWS_BIN (build-windows/bin), ORVA_LINUX_BIN (build/bin, for the trace
# cases), ORVA_WINEPREFIX, ORVA_TEST_SERVICE_KEY (for update).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${ORVA_WINDOWS_BIN:?}
wine=$here/wine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

case "${1:-}" in
  list-empty)
    "$wine" "$bin/orva-usb.exe" list >out 2>err
    status=$?
    [ $status -eq 3 ] || fail "exit status $status, not 3; said: $(cat out err)"
    grep -q "no horn found" err || fail "no 'no horn found' line; said: $(cat out err)"
    echo "PASS: $(cat err)"
    ;;

  trace)
    verb=${2:?info, set, send or update}
    linux=${ORVA_LINUX_BIN:-}
    [ -x "$linux/orva-usb" ] || { echo "SKIP: no Linux build of orva-usb in '$linux' to compare with"; exit 77; }
    # The same inputs for both builds: a 5000-byte firmware and a loader.
    head -c 5000 /dev/urandom >fw.bin
    head -c 3000 /dev/urandom >RunRAM_UpdateFW.bin
    case "$verb" in
      info) args=(info) ;;
      set) args=(set --address 17 --baud 19200 --parity even --stop 2) ;;
      send) args=(send fw.bin) ;;
      update) args=(update fw.bin --no-wait) ;;
      *) fail "unknown verb $verb" ;;
    esac
    export ORVA_SERVICE_KEY=${ORVA_TEST_SERVICE_KEY:-}
    "$linux/orva-usb" --simulate --trace linux.trace "${args[@]}" >linux.out 2>linux.err
    linux_status=$?
    "$wine" "$bin/orva-usb.exe" --simulate --trace windows.trace "${args[@]}" >windows.out 2>windows.err
    windows_status=$?
    [ $windows_status -eq $linux_status ] ||
      fail "exit status $windows_status under wine, $linux_status on Linux; wine said: $(cat windows.out windows.err)"
    [ -s linux.trace ] || fail "the Linux build wrote no trace: $(cat linux.err)"
    cmp linux.trace windows.trace || { diff linux.trace windows.trace | head -5; fail "the traces differ"; }
    echo "PASS: $verb, exit $windows_status, $(wc -l <windows.trace) identical trace lines"
    ;;

  bus)
    linux=${ORVA_LINUX_BIN:-}
    [ -x "$linux/bus-horn" ] || { echo "SKIP: no Linux build of bus-horn in '$linux'"; exit 77; }
    # A COM port of this case's own: wine opens what dosdevices/comN points to.
    port=com$((40 + $$ % 50))
    link=${ORVA_WINEPREFIX:?}/dosdevices/$port
    mkdir -p "$(dirname "$link")"
    "$linux/bus-horn" "bus=$link,address=17,baud=9600,parity=3" >horn.out 2>horn.err &
    horn=$!
    trap 'kill $horn 2>/dev/null; wait $horn 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
    [ -L "$link" ] || fail "bus-horn made no $link: $(cat horn.err)"
    "$wine" "$bin/orva-usb.exe" bus check "${port^^}" --address 17 --baud 9600 --parity even --stop 1 >out 2>err
    status=$?
    [ $status -eq 0 ] || fail "exit status $status, not 0; said: $(cat out err)"
    grep -q "address 17 at 9600 8E1 on ${port^^} answered in" out || fail "no answer; said: $(cat out err)"
    "$wine" "$bin/orva-usb.exe" bus check "${port^^}" --address 17 --baud 19200 --parity even --stop 1 --timeout 0.2 >out2 2>err2
    status=$?
    [ $status -eq 1 ] || fail "at 19200 baud: exit status $status, not 1; said: $(cat out2 err2)"
    echo "PASS: $(tr -d '\r' <out)"
    ;;

  window)
    command -v xvfb-run >/dev/null || fail "xvfb-run is missing (package xvfb)"
    # The window runs until the horn's reply is in its trace (at most 60 s),
    # then its window list is read and it is ended, and with it every other
    # program in the wine prefix, wine's own included (wineserver -k): no
    # other test runs beside this one (RUN_SERIAL in CMakeLists.txt).
    cat >run.sh <<EOS
#!/usr/bin/env bash
"$wine" "$bin/ORVA_USB.exe" --simulate --trace window.trace 2>window.err &
pid=\$!
for _ in \$(seq 600); do
  grep -q '^R ' window.trace 2>/dev/null && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
sleep 1
xwininfo -root -tree >windows.txt 2>&1
if [ -n "\${ORVA_WINDOW_SHOT:-}" ]; then xwd -root -silent >"\$ORVA_WINDOW_SHOT"; fi
kill \$pid 2>/dev/null
"$wine" --server -k 2>/dev/null
wait \$pid 2>/dev/null
exit 0
EOS
    chmod +x run.sh
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" ./run.sh
    [ -s window.trace ] || fail "no trace; ORVA_USB.exe said: $(cat window.err 2>/dev/null)"
    # The information request (command 2) goes out; the reply comes back.
    grep -q '^W 65: 00 ' window.trace || fail "no request in the trace: $(head -3 window.trace)"
    grep -q '^R 65: ' window.trace || fail "no reply in the trace: $(head -3 window.trace)"
    grep -q 'ORVA-Horn USB' windows.txt || fail "no ORVA-Horn USB window on the display: $(grep -c . windows.txt) lines of window tree"
    echo "PASS: $(grep -c . window.trace) trace lines; window: $(grep -m1 'ORVA-Horn USB' windows.txt | sed 's/^ *//')"
    ;;

  shared-record)
    linux=${ORVA_LINUX_BIN:-}
    [ -x "$linux/orva-usb" ] || { echo "SKIP: no Linux build of orva-usb in '$linux' for the second station"; exit 77; }
    command -v psql >/dev/null || fail "psql is missing (package postgresql-client)"
    pg=$here/../record/pg_server.sh
    # The server runs as another user (pg_server.sh), which passes through here.
    chmod o+x "$work"
    mkdir -m 700 db
    port=$(( 20000 + RANDOM % 20000 ))
    conninfo=$(ORVA_PG_PORT=$port bash "$pg" start "$work/db/pg")
    case $? in 0) ;; 77) echo "SKIP: $conninfo"; exit 77 ;; *) fail "the PostgreSQL server did not start: $conninfo" ;; esac
    appdata=${ORVA_WINEPREFIX:?}/drive_c/users/$(id -un)/AppData/Roaming/postgresql
    trap 'bash "$pg" stop "$work/db/pg" >/dev/null 2>&1; rm -f "$appdata/pgpass.conf"; rm -rf "$work"' EXIT
    # The Windows station's password where libpq on Windows looks for it;
    # the Linux station's from its own file.
    mkdir -p "$appdata"
    cp db/pg/pgpass "$appdata/pgpass.conf"
    runs=4
    (for i in $(seq $runs); do
       PGPASSFILE=$work/db/pg/pgpass "$linux/orva-usb" --simulate --record linux.sqlite --shared-record "$conninfo" \
         --record-required --station linux-station info >/dev/null 2>>linux.err || echo "status $?" >>linux.err
     done) &
    linux_runs=$!
    for i in $(seq $runs); do
      env -u PGPASSFILE "$wine" "$bin/orva-usb.exe" --simulate --record windows.sqlite --shared-record "$conninfo" \
        --record-required --station windows-station info >/dev/null 2>>windows.err || echo "status $?" >>windows.err
    done
    wait $linux_runs
    [ ! -s windows.err ] || fail "the Windows station said: $(tr -d '\r' <windows.err)"
    [ ! -s linux.err ] || fail "the Linux station said: $(cat linux.err)"
    counts=$(PGPASSFILE=$work/db/pg/pgpass psql "$conninfo" -At -c \
      "SELECT station || ' ' || count(*) || ' ' || count(DISTINCT uuid) FROM orva_records GROUP BY station ORDER BY station" 2>&1)
    [ "$counts" = "linux-station $runs $runs
windows-station $runs $runs" ] || fail "the line's record holds: $counts"
    echo "PASS: $runs records of each station, each once, over 127.0.0.1 with TLS required"
    ;;

  layout)
    linux=${ORVA_LINUX_BIN:-}
    [ -x "$linux/ORVA_USB" ] || { echo "SKIP: no Linux build of ORVA_USB in '$linux' to compare with"; exit 77; }
    [ -n "${DISPLAY:-}" ] || fail "no X display for wine (run under xvfb-run)"
    QT_QPA_PLATFORM=offscreen "$linux/ORVA_USB" --simulate --layout-to=linux.layout 2>linux.err ||
      fail "the Linux build wrote no layout: $(cat linux.err)"
    "$wine" "$bin/ORVA_USB.exe" --simulate --layout-to=windows.layout 2>windows.err ||
      fail "ORVA_USB.exe wrote no layout: $(cat windows.err)"
    tr -d '\r' <windows.layout >windows.txt
    [ "$(wc -l <linux.layout)" -gt 10 ] || fail "the Linux build's layout is short: $(cat linux.layout)"
    # NAME CLASS X Y WIDTH HEIGHT "TEXT" ADVANCE: the text between the quotes
    # may hold spaces; the numbers after it are the last field.
    differences=$(awk '
      function near(a, b) { d = a - b; if (d < 0) d = -d; return d <= 2 || d <= 0.05 * b }
      NR == FNR { linux[FNR] = $0; n = FNR; next }
      {
        split(linux[FNR], l, " "); split($0, w, " ")
        lt = linux[FNR]; sub(/^[^"]*"/, "", lt); sub(/" [0-9]+$/, "", lt)
        wt = $0; sub(/^[^"]*"/, "", wt); sub(/" [0-9]+$/, "", wt)
        la = linux[FNR]; sub(/.* /, "", la); wa = $0; sub(/.* /, "", wa)
        if (l[1] != w[1] || l[2] != w[2] || l[3] != w[3] || l[4] != w[4] || lt != wt || !near(w[5], l[5]) ||
            !near(w[6], l[6]) || !near(wa, la))
          print "  Linux:   " linux[FNR] "\n  Windows: " $0
      }
      END { if (FNR != n) print "  " n " widgets on Linux, " FNR " on Windows" }' linux.layout windows.txt)
    [ -z "$differences" ] || fail "the window differs from the Linux build's:
$differences"
    echo "PASS: $(wc -l <windows.txt) widgets and panels as on Linux (the window's title $(awk -F'" ' 'NR == 1 { print $2 }' windows.txt) px wide, on Linux $(awk -F'" ' 'NR == 1 { print $2 }' linux.layout))"
    ;;

  *)
    echo "usage: $0 list-empty | trace info|set|send|update | bus | window | layout | shared-record" >&2
    exit 2
    ;;
esac
