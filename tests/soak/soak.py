#!/usr/bin/env python3
"""A line's day in simulation, then a check of what it left behind.

Several stations (each its own process after process, each its own local
record, all sending to one PostgreSQL server started here) work simulated
horns through a seeded random sequence of operations (info, set, update,
recover, info --all, update --all) while a fault plan injects what a line
meets: horns that drop off mid-transfer, silent horns, horns left in the
middle of a transfer, SIGINT/SIGTERM/SIGHUP/SIGKILL to a station, a closed
output pipe, a database file that cannot grow, and the line's database
stopped, locked and restarted.

Afterwards the checker proves from what is left (the stations' records, the
line's record, the simulated horns' own state), not from what the tool
printed:
  - every operation has exactly one record on its station and exactly one on
    the line after a last sync (none lost, none doubled, none still pending);
  - no record says success where the horn's state disagrees;
  - no horn is left mid-transfer without a record that says so, and a last
    recover brings every such horn back;
  - every exit status matches its records.

Each simulated horn of a run carries a serial number of its own
(S<station>H<horn>R<run>), so that every record names the run and the horn it
came from. The horns' state is carried from run to run by the simulator's
options (its firmware, its settings, reports it still expects).

  soak.py --orva PATH [--seconds N | --hours N] [--seed S] [--stations K]
          [--horns H] [--work DIR]

Exits 0 when no invariant was broken, 1 with each broken one, the seed and
the fault plan (WORK/plan.jsonl) otherwise, and 77 when there is no
PostgreSQL server to start.
"""

import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
PG_SERVER = os.path.join(HERE, "..", "record", "pg_server.sh")
# The build's service key (the tests are built with it).
SERVICE_KEY = os.environ.get("ORVA_SOAK_SERVICE_KEY", "")

SUCCESS = {"ok", "updated", "unchanged", "sent"}
# The one line a run says when a record could be kept nowhere.
LOST = "warning: the operation's record could not be kept: "
# What a signal's exit status is, and the record it leaves.
SIGNAL_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}

# Reports of a transfer: the image is the loader area and the firmware file;
# each data report carries 64 bytes.
FIRMWARE_BYTES = 60000
REPORT_BYTES = 64
IMAGE_REPORTS = (8208 + FIRMWARE_BYTES + REPORT_BYTES - 1) // REPORT_BYTES

STATE_LINE = re.compile(
    r"^simulated horn (\d+): address (\d+), baud (\d+), parity (\d+), data bits (\d+), stop bits (\d+), "
    r".*loader jumps (\d+), received \d+ bytes \(FNV-1a [0-9a-f]+\), firmware ([0-9A-F]{2}\.[0-9A-F]{2}), "
    r"expecting (\d+) reports, image (.*)$")
PARITY = {0: "N", 1: "O", 3: "E"}
DATA_BITS = {0: 5, 1: 6, 2: 7, 3: 8}


def settings_text(address, baud, parity, data_bits, stop_bits):
    """A record's settings ("address 1, 115200,N,8,1") from the horn's own codes."""
    return "address %d, %d,%s,%d,%d" % (address, baud, PARITY.get(parity, "?"), DATA_BITS.get(data_bits, 0),
                                         stop_bits + 1)


class Horn:
    """What a simulated horn holds between runs."""

    def __init__(self, station, number):
        self.name = "S%dH%02d" % (station, number)
        self.firmware = "01.00"
        self.address = 1
        self.baud = 115200
        self.pending = 0          # data reports it still expects
        self.unknown = False      # its run was killed mid-transfer: its state was not seen

    def options(self, index, run):
        opts = ["%d:serial=%sR%05d" % (index, self.name, run), "%d:fw=%s" % (index, self.firmware),
                "%d:address=%d" % (index, self.address), "%d:baud=%d" % (index, self.baud)]
        if self.pending:
            opts.append("%d:pending=%d" % (index, self.pending))
        return opts


class Station:
    def __init__(self, number, work, conninfo, pgpass, horns, orva):
        self.number = number
        self.name = "station%d" % number
        self.dir = os.path.join(work, self.name)
        os.makedirs(self.dir)
        self.record = os.path.join(self.dir, "record.sqlite")
        self.horns = [Horn(number, h + 1) for h in range(horns)]
        self.orva = orva
        self.env = dict(os.environ, ORVA_RECORD=self.record, ORVA_STATION=self.name, ORVA_SHARED_RECORD=conninfo,
                        PGPASSFILE=pgpass, ORVA_RECORD_CONFIG=os.path.join(self.dir, "none.conf"),
                        ORVA_SERVICE_KEY=SERVICE_KEY, LC_ALL="C.UTF-8")
        for name, size in (("RunRAM_UpdateFW.bin", 4000), ("fw.bin", FIRMWARE_BYTES)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(bytes((i * 7 + number) & 0xFF for i in range(size)))


class Soak:
    def __init__(self, args):
        self.args = args
        self.seed = args.seed
        self.runs = []             # every run, as a dict, in the order they ended
        self.lock = threading.Lock()
        self.faults = {}           # kind -> how many were injected
        self.unkept = {}           # how -> records the full disk kept off this computer
        self.violations = []
        self.checked = 0
        self.plan = None
        self.stop = threading.Event()

    # ---- the line's database ----
    def start_server(self):
        self.pgdir = os.path.join(self.work, "pg")
        out = subprocess.run(["bash", PG_SERVER, "start", self.pgdir], capture_output=True, text=True)
        if out.returncode == 77:
            print("soak: skipped: " + out.stdout.strip())
            sys.exit(77)
        if out.returncode != 0:
            sys.exit("soak: cannot start the PostgreSQL server: " + out.stdout + out.stderr)
        self.conninfo = out.stdout.strip().splitlines()[-1]
        self.pgpass = os.path.join(self.pgdir, "pgpass")

    def server(self, what):
        subprocess.run(["bash", PG_SERVER, what, self.pgdir], capture_output=True, text=True)

    def psql(self, sql, wait=True):
        env = dict(os.environ, PGPASSFILE=self.pgpass)
        command = ["psql", self.conninfo, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql]
        if wait:
            return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
        return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def count(self, kind):
        with self.lock:
            self.faults[kind] = self.faults.get(kind, 0) + 1
        self.log({"fault": kind, "at": round(time.time() - self.began, 1)})

    def count_unkept(self, how):
        with self.lock:
            self.unkept[how] = self.unkept.get(how, 0) + 1

    def log(self, entry):
        with self.lock:
            self.plan.write(json.dumps(entry) + "\n")
            self.plan.flush()

    def chaos(self, rng):
        """The line's database: stopped and restarted, or its table locked, now and then."""
        while not self.stop.wait(rng.uniform(4, 12)):
            kind = rng.choice(["database stopped", "database locked"])
            self.count(kind)
            if kind == "database stopped":
                self.server("stop")
                self.stop.wait(rng.uniform(1, 5))
                self.server("start")
            else:
                seconds = rng.uniform(1, 4)
                self.psql("BEGIN; LOCK TABLE orva_records IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(%.1f); COMMIT;"
                          % seconds)

    # ---- one run of a station ----
    def run_once(self, station, run, rng, final=None):
        horns = station.horns
        if final:
            op, target, fault = final
        else:
            op = rng.choices(["info", "set", "update", "info --all", "update --all", "recover"],
                             weights=[3, 2, 3, 1, 1, 1])[0]
            target = rng.randrange(len(horns))
            # A horn left mid-transfer is recovered before anything else is asked of it.
            stuck = [i for i, h in enumerate(horns) if h.pending or h.unknown]
            if stuck and rng.random() < 0.7:
                op, target = "recover", rng.choice(stuck)
            fault = rng.choices(["none", "drop", "silent", "pending", "signal", "pipe", "record full"],
                                weights=[10, 2, 1, 1, 3, 1, 1])[0]
        for h in horns:
            if h.unknown:
                # Killed mid-transfer: it expects some part of the image still.
                h.pending = rng.randint(1, IMAGE_REPORTS)
                h.unknown = False
        every = op.endswith("--all")
        targets = list(range(len(horns))) if every else [target]
        transfer = op.startswith("update") or op == "recover"
        fwafter = "01.%02X" % rng.randint(1, 0xFE)
        options = ["horns=%d" % len(horns), "report", "pace=%d" % self.args.pace, "restart=20", "fwafter=" + fwafter]
        for i, h in enumerate(horns):
            options += h.options(i + 1, run)
        if fault == "drop":
            if transfer:
                options.append("%d:drop=%d" % (target + 1, rng.randint(3, IMAGE_REPORTS)))
            else:
                fault = "none"
        elif fault == "silent":
            options.append("%d:noreply" % (target + 1))
        elif fault == "pending":
            if not horns[target].pending:
                horns[target].pending = rng.randint(1, IMAGE_REPORTS)
                options += ["%d:pending=%d" % (target + 1, horns[target].pending)]
        elif fault == "signal":
            if not op.startswith("update"):
                fault = "none"
        setting = None
        command = [station.orva, "--simulate=" + ",".join(options)]
        if op == "info":
            command += ["--device", str(target + 1), "info"]
        elif op == "info --all":
            command += ["info", "--all"]
        elif op == "set":
            setting = (rng.randint(1, 247), rng.choice([9600, 19200, 38400, 57600, 115200]))
            command += ["--device", str(target + 1), "set", "--address", str(setting[0]), "--baud", str(setting[1])]
        elif op == "update":
            command += ["--device", str(target + 1), "update", "fw.bin"]
        elif op == "update --all":
            command += ["update", "fw.bin", "--all"]
        elif op == "recover":
            command += ["--device", str(target + 1), "recover"]
        sig = None
        if fault == "signal":
            sig = rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL])
        entry = {"station": station.number, "run": run, "op": op, "target": target, "fault": fault,
                 "signal": sig.name if sig else None, "setting": setting, "fwafter": fwafter,
                 "pending": [h.pending for h in horns]}
        self.log({"plan": entry})
        if fault != "none":
            self.count(fault if fault != "signal" else sig.name)

        def limit():
            # The local database cannot grow: a disk full under the record.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            size = os.path.getsize(station.record) if os.path.exists(station.record) else 0
            resource.setrlimit(resource.RLIMIT_FSIZE, (size + 4096, size + 4096))

        stdout = subprocess.DEVNULL
        if fault == "pipe":
            reader, writer = os.pipe()
            os.close(reader)
            stdout = writer
        process = subprocess.Popen(command, cwd=station.dir, env=station.env, stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.PIPE,
                                   preexec_fn=limit if fault == "record full" else None)
        if fault == "pipe":
            os.close(writer)
        err = []
        started = [0]  # transfers that said they started
        begun = threading.Event()

        def read():
            for line in iter(process.stderr.readline, b""):
                text = line.decode("utf-8", "replace")
                err.append(text)
                if text.startswith("Updating ") or ": started," in text:
                    started[0] += 1
                    if started[0] >= len(targets):
                        begun.set()
            process.stderr.close()

        reader_thread = threading.Thread(target=read)
        reader_thread.start()
        signalled = False
        if sig is not None:
            # The signal comes mid-transfer, after the pending record was kept.
            if begun.wait(60):
                time.sleep(rng.uniform(0.05, 0.8))
                if process.poll() is None:
                    process.send_signal(sig)
                    signalled = True
        try:
            status = process.wait(timeout=300)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
            self.violation(entry, "the run hung: killed after 300 s")
        reader_thread.join()
        entry.update({"status": status, "signalled": signalled, "stderr": "".join(err)[-4000:]})
        killed = signalled and sig == signal.SIGKILL
        states = {}
        for line in err:
            m = STATE_LINE.match(line.strip())
            if m:
                states[int(m.group(1)) - 1] = m
        entry["states"] = {i: m.group(0) for i, m in states.items()}
        # Carry each horn's state on to its next run.
        for i, h in enumerate(horns):
            if killed and op.startswith("update") and i in targets:
                h.unknown = True
                continue
            m = states.get(i)
            if m is None:
                continue
            h.address, h.baud = int(m.group(2)), int(m.group(3))
            h.firmware = m.group(8)
            h.pending = int(m.group(9))
        entry["targets"] = targets
        entry["transfer"] = transfer
        self.log({"ran": {k: entry[k] for k in ("station", "run", "status", "signalled", "stderr")}})
        with self.lock:
            self.runs.append(entry)

    def violation(self, entry, text):
        with self.lock:
            self.violations.append("station %s run %s (%s, fault %s%s): %s" % (
                entry["station"], entry["run"], entry["op"], entry["fault"],
                " " + entry["signal"] if entry.get("signal") else "", text))

    def station_loop(self, station):
        rng = random.Random("%d/%d" % (self.seed, station.number))
        run = 0
        try:
            while time.time() < self.deadline:
                run += 1
                self.run_once(station, station.number * 100000 + run, rng)
        except Exception:  # the soak's own fault: said, and the day ends for this station
            with self.lock:
                self.violations.append("%s: the soak itself failed: %s" % (station.name, traceback.format_exc()))
        station.next_run = run

    # ---- the end of the day ----
    def finish(self, station):
        """Every horn left mid-transfer is recovered; the records go to the line."""
        rng = random.Random("%d/%d/end" % (self.seed, station.number))
        run = station.next_run
        for i, h in enumerate(station.horns):
            if h.pending or h.unknown:
                run += 1
                self.run_once(station, station.number * 100000 + run, rng, final=("recover", i, "none"))
        for attempt in range(10):
            out = subprocess.run([station.orva, "sync"], cwd=station.dir, env=station.env, capture_output=True,
                                 text=True, timeout=300)
            if out.returncode == 0:
                return
            time.sleep(2)
        self.violations.append("%s: sync did not succeed: %s" % (station.name, out.stderr.strip()))

    def history(self, station, shared):
        command = [station.orva, "--json", "history", "--simulated"] + (["--shared"] if shared else [])
        out = subprocess.run(command, cwd=station.dir, env=station.env, capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            self.violations.append("%s: history%s failed: %s" % (station.name, " --shared" if shared else "",
                                                                 out.stderr.strip()))
            return []
        return json.loads(out.stdout)["records"]

    def check(self, stations):
        local = {}
        for s in stations:
            records = self.history(s, False)
            uuids = [r["uuid"] for r in records]
            self.checked += 1
            if len(uuids) != len(set(uuids)):
                self.violations.append("%s: a record is there twice locally" % s.name)
            for r in records:
                local[r["uuid"]] = r
                self.checked += 1
                if r["result"] == "pending":
                    self.violations.append("%s: record %s (%s) is still pending" % (s.name, r["uuid"], r["serial"]))
        shared = self.history(stations[0], True)
        self.checked += 1
        shared_uuids = [r["uuid"] for r in shared]
        if len(shared_uuids) != len(set(shared_uuids)):
            self.violations.append("the line's record holds a record twice")
        missing = set(local) - set(shared_uuids)
        extra = set(shared_uuids) - set(local)
        for u in sorted(missing):
            self.violations.append("record %s (%s) never reached the line" % (u, local[u]["serial"]))
        # A disk full for every file: the run said in one line that the
        # record went to the line only. Those serials may be on the line
        # alone; any other record there must be one a station kept.
        shared_only = {}
        for r in shared:
            if r["uuid"] in extra:
                shared_only.setdefault(r["serial"], []).append(r)
        said_only = set()
        for entry in self.runs:
            if "it went to the shared record only" in entry["stderr"]:
                for i in entry["targets"]:
                    said_only.add("S%dH%02dR%05d" % (entry["station"], i + 1, entry["run"]))
        for r in shared:
            if r["uuid"] in extra and r["serial"] not in said_only:
                self.violations.append("the line has record %s that no station kept" % r["uuid"])

        by_serial = {}
        for r in local.values():
            by_serial.setdefault(r["serial"], []).append(r)
        for serial in said_only:
            if serial not in by_serial and serial in shared_only:
                by_serial[serial] = shared_only[serial]
                self.count_unkept("on the line only")
        for entry in self.runs:
            self.check_run(entry, by_serial)
        # Every horn ends the day answering.
        for s in stations:
            for h in s.horns:
                self.checked += 1
                if h.pending or h.unknown:
                    self.violations.append("%s is still left mid-transfer at the end of the day" % h.name)
        return len(local)

    def check_run(self, entry, by_serial):
        station, run = entry["station"], entry["run"]
        killed = entry["signalled"] and entry["signal"] == "SIGKILL"
        signalled = entry["signalled"] and not killed
        records = {}
        for i in range(self.args.horns):
            serial = "S%dH%02dR%05d" % (station, i + 1, run)
            records[i] = by_serial.get(serial, [])
        for i in entry["targets"]:
            rs = records[i]
            self.checked += 1
            if killed:
                # Its pending record was kept before the transfer began: the
                # next run completed it as interrupted, unless the transfer
                # had ended before the signal.
                if len(rs) != 1 or rs[0]["result"] == "pending":
                    self.violation(entry, "horn %d: a run killed mid-transfer left %s, not one record"
                                   % (i + 1, [r["result"] for r in rs]))
                continue
            if not rs and entry["fault"] == "record full" and LOST in entry["stderr"]:
                # Nowhere to keep it, the line away too: lost, and one line
                # of the run said so.
                self.count_unkept("said lost")
                continue
            if len(rs) != 1:
                self.violation(entry, "horn %d has %d records, not one" % (i + 1, len(rs)))
                continue
            r = rs[0]
            state = entry["states"].get(i)
            m = STATE_LINE.match(state) if state else None
            self.checked += 1
            if m is None:
                self.violation(entry, "horn %d: the simulated horn told no state" % (i + 1))
                continue
            expecting = int(m.group(9))
            ok = r["result"] in SUCCESS
            if expecting and ok:
                self.violation(entry, "horn %d: record says %s, but it still expects %d reports"
                               % (i + 1, r["result"], expecting))
            if r["result"] == "updated":
                if int(m.group(7)) < 1 or not m.group(10).startswith("accepted") or m.group(8) != entry["fwafter"]:
                    self.violation(entry, "horn %d: record says updated, the horn holds %s" % (i + 1, state))
            if ok and entry["op"] in ("info", "info --all", "set"):
                held = settings_text(*(int(m.group(k)) for k in range(2, 7)))
                if r["settings_after"] != held:
                    self.violation(entry, "horn %d: record says settings '%s', the horn holds '%s'"
                                   % (i + 1, r["settings_after"], held))
                if entry["op"] == "set" and (int(m.group(2)), int(m.group(3))) != tuple(entry["setting"]):
                    self.violation(entry, "horn %d: set said ok, the horn holds %s" % (i + 1, state))
        # Horns the run did not aim at are left alone.
        for i, rs in records.items():
            if i not in entry["targets"] and rs:
                self.violation(entry, "horn %d was not asked, yet has %d records" % (i + 1, len(rs)))
        # The exit status says what the records say.
        results = [records[i][0]["result"] for i in entry["targets"] if len(records[i]) == 1]
        status = entry["status"]
        self.checked += 1
        if killed:
            return
        if signalled and status not in (0, 1, 4, SIGNAL_STATUS[signal.Signals[entry["signal"]]]):
            self.violation(entry, "status %d after %s" % (status, entry["signal"]))
        if entry["fault"] == "pipe":
            if status == 0 and entry["op"] != "recover":
                self.violation(entry, "status 0 though its output could not be written")
            return
        # A disk full for every file (the queue beside the database too):
        # the end could not be kept anywhere, one line said so, and the
        # pending record kept before the transfer began was completed as
        # interrupted by the next run.
        unkept = entry["fault"] == "record full" and "could not be kept" in entry["stderr"]
        all_ok = all(r in SUCCESS or (unkept and r == "interrupted") for r in results)
        if status == 0 and not all_ok:
            self.violation(entry, "status 0, records say %s" % results)
        if status != 0 and all_ok and entry["fault"] != "record full":
            self.violation(entry, "status %d, records say %s: %s" % (status, results, entry["stderr"][-300:]))

    def main(self):
        args = self.args
        self.work = args.work or tempfile.mkdtemp(prefix="orva-soak-")
        os.makedirs(self.work, exist_ok=True)
        self.plan = open(os.path.join(self.work, "plan.jsonl"), "w")
        self.start_server()
        try:
            stations = [Station(n + 1, self.work, self.conninfo, self.pgpass, args.horns, args.orva)
                        for n in range(args.stations)]
            self.began = time.time()
            self.deadline = self.began + args.seconds
            print("soak: seed %d, %d stations of %d horns, %d s, in %s" % (self.seed, args.stations, args.horns,
                                                                          args.seconds, self.work), flush=True)
            chaos = threading.Thread(target=self.chaos, args=(random.Random("%d/chaos" % self.seed),))
            chaos.start()
            threads = [threading.Thread(target=self.station_loop, args=(s,)) for s in stations]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.stop.set()
            chaos.join()
            self.server("start")  # up for the last sync, whatever the chaos left
            for s in stations:
                self.finish(s)
            records = self.check(stations)
        finally:
            self.server("stop")
            self.plan.close()
        faults = sum(self.faults.values())
        print("soak: %d runs, %d records, %d faults injected (%s), %d invariants checked, %d violations"
              % (len(self.runs), records, faults,
                 ", ".join("%s %d" % kv for kv in sorted(self.faults.items())), self.checked,
                 len(self.violations)))
        if self.unkept:
            print("soak: records the full disk kept off this computer: %s"
                  % ", ".join("%s %d" % kv for kv in sorted(self.unkept.items())))
        if self.violations:
            for v in self.violations:
                print("soak: VIOLATION: " + v)
            print("soak: seed %d; the fault plan is %s; repeat with: %s --orva %s --seed %d --seconds %d "
                  "--stations %d --horns %d" % (self.seed, os.path.join(self.work, "plan.jsonl"), sys.argv[0],
                                                args.orva, self.seed, args.seconds, args.stations, args.horns))
            return 1
        if not args.work and not args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return 0


def main():
    parser = argparse.ArgumentParser(description="A line's day in simulation, and a check of what it left.")
    parser.add_argument("--orva", required=True, help="the orva-usb program")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--hours", type=float, help="instead of --seconds")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--stations", type=int, default=3)
    parser.add_argument("--horns", type=int, default=4)
    parser.add_argument("--pace", type=int, default=1000, help="microseconds per output report (the simulator's pace)")
    parser.add_argument("--work", help="keep everything in this folder")
    parser.add_argument("--keep", action="store_true", help="keep the work folder also after a clean run")
    args = parser.parse_args()
    if args.hours:
        args.seconds = int(args.hours * 3600)
    args.orva = os.path.abspath(args.orva)
    if not SERVICE_KEY:
        print("soak: skipped: ORVA_SOAK_SERVICE_KEY does not give the build's service key")
        return 77
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    return Soak(args).main()


if __name__ == "__main__":
    sys.exit(main())
