#!/usr/bin/env python3
"""Runs each side of each row in alternation, pinned to one CPU, and prints
medians and ratios. Called by bench/run.sh with the build folder and the VM
benchmark's output (or /dev/null)."""
import os, re, socket, sqlite3, statistics, sys, tempfile, time, uuid

build, vmlog = sys.argv[1], sys.argv[2]
rounds = int(os.environ.get("ORVA_BENCH_ROUNDS", "11"))
bin_ = os.path.join(build, "bin")
cpu = min(os.sched_getaffinity(0))


def run(argv, env=None):
    """Wall seconds and peak resident memory (KiB) of one run."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.sched_setaffinity(0, {cpu})
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        try:
            os.execve(argv[0], argv, env or os.environ)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss


def alternate(base, ours, rounds=rounds, ours_env=None):
    a, b = [], []
    run(base), run(ours, ours_env)  # warm the caches
    for _ in range(rounds):
        a.append(run(base))
        b.append(run(ours, ours_env))
    med = lambda xs, k: statistics.median(x[k] for x in xs)
    return (med(a, 0), med(b, 0)), (med(a, 1), med(b, 1))


# The programs keep their record (it is part of what they cost) in a
# folder of this run, never in the user's data folder.
work = tempfile.mkdtemp(prefix="orva-bench-record-")
os.environ["ORVA_RECORD"] = os.path.join(work, "runs.sqlite")
os.environ["ORVA_RECORD_CONFIG"] = os.path.join(work, "none.conf")
os.environ.pop("ORVA_SHARED_RECORD", None)

rows = []
window = [os.path.join(bin_, "ORVA_USB"), "--simulate", "--exit-at-first-paint"]
(wb, wo), (mb, mo) = alternate([os.path.join(bin_, "minimal-window")], window)
rows.append(("window start to first paint (Xvfb)", "minimal Qt Widgets window", f"{wb*1000:.0f} ms", f"{wo*1000:.0f} ms", wo / wb, 1.10))
rows.append(("window peak memory", "the same", f"{mb/1024:.1f} MiB", f"{mo/1024:.1f} MiB", mo / mb, 1.10))
_, (cb, co) = alternate([os.path.join(bin_, "minimal-core")], [os.path.join(bin_, "orva-usb"), "--simulate", "info"])
rows.append(("orva-usb info peak memory", "minimal QtCore program", f"{cb/1024:.1f} MiB", f"{co/1024:.1f} MiB", co / cb, 1.10))

# The window's event loop during a 2 MiB flash at the horn's pace: an
# absolute goal, as a window manager's patience is one.
stall = os.popen(f"{os.path.join(bin_, 'flash-stall')} --pace 1000 2>/dev/null").read()
m = re.search(r"longest event-loop stall: ([\d.]+) ms", stall)
if not m:
    sys.exit(f"bench: flash-stall printed: {stall}")
rows.append(("window: longest event-loop stall, 2 MiB flash at pace=1000", "goal in ms", "100 ms", f"{float(m.group(1)):.0f} ms", float(m.group(1)) / 100, 1.00))
# Refresh and Apply on a horn that fell silent: each of its reads takes
# the backend's whole second, off the window's thread.
stall = os.popen(f"{os.path.join(bin_, 'flash-stall')} --silent 2>/dev/null").read()
m = re.search(r"longest event-loop stall: ([\d.]+) ms", stall)
if not m:
    sys.exit(f"bench: flash-stall --silent printed: {stall}")
rows.append(("window: longest event-loop stall, Refresh and Apply on a silent horn", "goal in ms", "100 ms", f"{float(m.group(1)):.0f} ms", float(m.group(1)) / 100, 1.00))

# A scan of the RS-485 line against the line's own bound: at 9600 8E1 (11
# bits a character) a silent address costs two probes (it is asked once
# more), each the request on the wire (8 characters), the 3.5 characters of
# silence before it and the response timeout; the one horn, after a silent
# address, is found by the read of register 0x0300 (bus/scan.h) and asked
# again with the scan's own request: two probes, whose answers add their 5
# and 7 characters. libmodbus itself
# adds no wait between frames (only with RTS control, not used) and times
# out with select() in microseconds from the request handed to the port, so
# what is above the bound is the tool's and the system's own: process start,
# the simulated line's scheduling, a few system calls per probe.
char_ms = 11 / 9600 * 1000
bound = (246 * 2 + 2) * ((8 + 3.5) * char_ms + 50) + (5 + 7) * char_ms
bus_rounds = int(os.environ.get("ORVA_BENCH_BUS_ROUNDS", "3"))
port = f"/tmp/orva-bench-bus-{os.getpid()}"
scan = [os.path.join(bin_, "orva-usb"), f"--simulate=bus={port},address=17,baud=9600,parity=3", "bus", "scan", port,
        "--baud", "9600", "--parity", "even", "--timeout", "0.05"]
took = statistics.median(run(scan)[0] for _ in range(bus_rounds)) * 1000
rows.append(("orva-usb bus scan 1-247, 9600 8E1, 50 ms timeout", "the line's bound", f"{bound:.0f} ms", f"{took:.0f} ms", took / bound, 1.05))

# The production record: an update with its record against the same update
# without one; `history --serial` in a record of 100,000 entries against one
# of 1,000 (an index keeps it flat).
cli = os.path.join(bin_, "orva-usb")
loader, firmware = os.path.join(work, "RunRAM_UpdateFW.bin"), os.path.join(work, "fw.bin")
open(loader, "wb").write(bytes(4000))
open(firmware, "wb").write(os.urandom(60000))
cache = open(os.path.join(build, "CMakeCache.txt")).read()
key = os.environ.get("ORVA_SERVICE_KEY") or (re.search(r"^ServiceKey:STRING=(.*)$", cache, re.M) or [None, ""])[1]
if re.search(r"^ServiceKeySha256:STRING=.", cache, re.M) and not os.environ.get("ORVA_SERVICE_KEY"):
    sys.exit("bench: this build knows only the service key's digest: give the key in ORVA_SERVICE_KEY")
os.environ["ORVA_SERVICE_KEY"] = key
flash = ["--simulate=pace=1000,restart=0,fwafter=01.07", "update", firmware, "--loader", loader]
(ub, uo), _ = alternate([cli, "--record", "off"] + flash, [cli, "--record", os.path.join(work, "flash.sqlite")] + flash)
rows.append(("orva-usb update 60 KiB at pace=1000, recorded", "the same, --record off", f"{ub*1000:.0f} ms", f"{uo*1000:.0f} ms", uo / ub, 1.01))

# A station's 32 horns updated at once against one horn, each on the frame
# clock of a full-speed endpoint and leaving the bus for its restart: the
# wire time is the same, so what is above 1 is the tool's (its threads, the
# scans that find 32 horns again, 32 records). And the memory of the run.
station = ["--record", os.path.join(work, "station.sqlite"), "update", firmware, "--loader", loader]
(sb1, sb32), (mb1, mb32) = alternate([cli, "--simulate=pace=1000,restart=20,fwafter=01.07"] + station,
                                     [cli, "--simulate=horns=32,pace=1000,restart=20,fwafter=01.07"] + station + ["--all"])
rows.append(("orva-usb update --all 60 KiB at pace=1000, 32 horns", "the same, one horn", f"{sb1*1000:.0f} ms", f"{sb32*1000:.0f} ms", sb32 / sb1, 1.10))
rows.append(("orva-usb update --all, 32 horns: peak memory", "the same, one horn", f"{mb1/1024:.1f} MiB", f"{mb32/1024:.1f} MiB", mb32 / mb1, 1.50))

# A replay of a 2 MiB update's trace against the run that recorded it: the
# trace is read in large pieces, never a byte per read.
big = os.path.join(work, "fw-2mib.bin")
open(big, "wb").write(os.urandom(2 * 1024 * 1024))
update_trace = os.path.join(work, "update.trace")
big_update = ["--record", "off", "update", "--no-wait", big, "--loader", loader]
run([cli, "--simulate", "--trace", update_trace, "--trace-times"] + big_update)
(rb, ro), _ = alternate([cli, "--simulate", "--trace", os.path.join(work, "again.trace"), "--trace-times"] + big_update,
                        [cli, f"--simulate=replay={update_trace}"] + big_update)
rows.append(("orva-usb replay of a 2 MiB update's trace", "the update recording it", f"{rb*1000:.0f} ms", f"{ro*1000:.0f} ms", ro / rb, 1.00))


def record_of(entries):
    """A record of this many entries, each of its own horn."""
    path = os.path.join(work, f"history-{entries}.sqlite")
    run([cli, "--record", path, "--simulate", "info"])  # made and migrated by the tool
    db = sqlite3.connect(path)
    columns = [r[1] for r in db.execute("PRAGMA table_info(records)") if r[1] not in ("id", "sent")]
    def rows_():
        for i in range(entries):
            e = {c: "" for c in columns}
            e.update(uuid=str(uuid.uuid4()), at=f"2026-01-01T00:00:{i % 60:02d}.000Z", serial=f"SN{i:06d}", station="bench",
                     path="/dev/hidraw0", operation="update", result="updated", vendor_id=1046, product_id=65313,
                     duration_ms=1000, file_size=0)
            yield tuple(e[c] for c in columns)
    with db:
        db.executemany(f"INSERT INTO records ({','.join(columns)}, sent) VALUES ({','.join('?' * len(columns))}, 1)", rows_())
    db.close()
    return path


# An operation's record, written and synced before the command returns,
# against the same operation with no record.
(ib, io_), _ = alternate([cli, "--record", "off", "--simulate", "info"],
                         [cli, "--record", os.path.join(work, "info.sqlite"), "--simulate", "info"])
rows.append(("orva-usb info, recorded", "the same, --record off", f"{ib*1000:.1f} ms", f"{io_*1000:.1f} ms", io_ / ib, 1.10))

# A line's database that takes the connection and never answers: the first
# run waits its connect timeout (the warm-up round), the runs after it keep
# away for the back-off that the local record remembers.
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(8)
away = f"host=127.0.0.1 port={silent.getsockname()[1]} dbname=line user=station"
# As a station sets it: in its environment or configuration file.
(sb, so), _ = alternate([cli, "--record", os.path.join(work, "alone.sqlite"), "--simulate", "info"],
                        [cli, "--record", os.path.join(work, "away.sqlite"), "--simulate", "info"],
                        ours_env=dict(os.environ, ORVA_SHARED_RECORD=away))
silent.close()
rows.append(("orva-usb info, the line's database away", "the same, local record alone", f"{sb*1000:.1f} ms", f"{so*1000:.1f} ms", so / sb, 1.10))

small, large = record_of(1000), record_of(100000)
(hb, ho), _ = alternate([cli, "--record", small, "history", "--serial", "SN000500"],
                        [cli, "--record", large, "history", "--serial", "SN000500"])
rows.append(("orva-usb history --serial, 100,000 records", "the same, 1,000 records", f"{hb*1000:.0f} ms", f"{ho*1000:.0f} ms", ho / hb, 1.50))

# A whole record exported: streamed, against SQLite's own shell printing the
# same query as CSV; its memory against a fixed bound.
million = record_of(1000000)
db = sqlite3.connect(million)
columns = [r[1] for r in db.execute("PRAGMA table_info(records)")
           if r[1] not in ("id", "sent", "send_error", "process")]
db.close()
query = (f"SELECT {','.join(columns)}, CASE sent WHEN 1 THEN 'sent' WHEN 2 THEN 'set aside' WHEN 3 THEN 'local' "
         "ELSE 'unsent' END, send_error FROM records WHERE substr(path, 1, 4) <> 'sim:' ORDER BY at DESC, id DESC")
# Every form of it streams: the table, JSON, CSV and the HTML report.
for form, args in (("--csv", ["history", "--csv"]), ("(table)", ["history"]), ("--json", ["--json", "history"]),
                   ("--html", ["history", "--html", os.path.join(work, "report.html")])):
    (eb, eo), (_, em) = alternate(["/usr/bin/sqlite3", "-csv", "-header", million, query],
                                  [cli, "--record", million] + args, rounds=3)
    rows.append((f"orva-usb history {form}, 1,000,000 records", "sqlite3 -csv, the same query", f"{eb:.1f} s", f"{eo:.1f} s", eo / eb, 2.0))
    rows.append((f"orva-usb history {form}, 1,000,000: peak memory", "goal in MiB", "64 MiB", f"{em/1024:.1f} MiB", em / 1024 / 64, 1.00))
# The History window on the same 1,000,000 records: its first rows, its
# event loop while the table is dragged from top to bottom, its memory.
seen = os.popen(f"{os.path.join(bin_, 'history-window')} {million} 2>/dev/null").read()
m = re.search(r"first rows: (\d+) ms; longest event-loop stall: ([\d.]+) ms .*memory above the window's own: ([\d.]+) MiB", seen)
if not m:
    sys.exit(f"bench: history-window printed: {seen}")
rows.append(("History window, 1,000,000 records: first rows", "goal in ms", "500 ms", f"{m.group(1)} ms", int(m.group(1)) / 500, 1.00))
rows.append(("History window, 1,000,000: longest stall dragging", "goal in ms", "100 ms", f"{float(m.group(2)):.0f} ms", float(m.group(2)) / 100, 1.00))
rows.append(("History window, 1,000,000: memory above its own", "goal in MiB", "64 MiB", f"{float(m.group(3)):.1f} MiB", float(m.group(3)) / 64, 1.00))
for name in os.listdir(work):
    os.remove(os.path.join(work, name))
os.rmdir(work)

text = open(vmlog).read()
m = re.search(r"ratio send/loop ([\d.]+)", text)
if m:
    rows.append(("orva-usb send 2 MiB, USB path in the VM (-icount)", "C loop of 65-byte write()", "", "", float(m.group(1)), 1.02))
m = re.search(r"ratio traced/send ([\d.]+)", text)
if m:
    rows.append(("orva-usb send --trace, USB path in the VM (-icount)", "the same without --trace", "", "", float(m.group(1)), 1.15))

print(f"{'what':52} {'baseline':28} {'base':>9} {'ours':>9} {'ratio':>6} {'goal':>6}")
missed = 0
for what, base, bv, ov, ratio, goal in rows:
    verdict = "PASS" if ratio <= goal else "MISS"
    missed += verdict == "MISS"
    print(f"{what:52} {base:28} {bv:>9} {ov:>9} {ratio:6.3f} {goal:6.2f}  {verdict}")
print(f"({rounds} alternating rounds each, medians, one CPU)")
sys.exit(1 if missed else 0)
