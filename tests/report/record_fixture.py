#!/usr/bin/python3
"""A record of a known mix, made by the simulated horns: three stations,
horns that answer and horns that do not, two firmware versions, spread over
four days. Used by the report's browser test and by scripts/screenshot.sh.

  record_fixture.py ORVA_USB RECORD   makes RECORD (a new file)

Each run records into a database of its own (a run that makes the database
writes its records into it, not the queue beside it); the records are then
gathered into RECORD, each moved to one of DAYS at its own time of day.
"""

import os
import sqlite3
import subprocess
import sys
import tempfile

DAYS = ["2026-11-28", "2026-11-30", "2026-12-01", "2026-12-03"]
# station, simulation options, the run's exit status
RUNS = [
    ("bench-a", "horns=3", 0),
    ("bench-a", "horns=2,2:fw=02.05", 0),
    ("bench-b", "horns=3,2:noreply", 1),
    ("bench-b", "horns=2,1:noreply,2:noreply", 1),
    ("line-7", "horns=4,3:noreply,4:fw=02.05", 1),
]


def fill(orva_usb, record, env=None):
    if os.path.exists(record):
        raise RuntimeError("%s is there already" % record)
    with tempfile.TemporaryDirectory(prefix="orva-record-fixture-") as folder:
        parts = []
        for k, (station, simulate, status) in enumerate(RUNS):
            part = os.path.join(folder, "run%d.sqlite" % k)
            p = subprocess.run([orva_usb, "--record", part, "--simulate=" + simulate, "info", "--all", "--station", station],
                               env=env, capture_output=True, text=True, timeout=300)
            if p.returncode != status:
                raise RuntimeError("orva-usb --simulate=%s info --all: exit %d\n%s" % (simulate, p.returncode, p.stderr))
            if os.path.exists(part + ".queue") and os.path.getsize(part + ".queue"):
                raise RuntimeError("the run's records went to the queue, not into %s" % part)
            parts.append(part)
        os.replace(parts[0], record)
        db = sqlite3.connect(record)
        with db:
            columns = ", ".join(row[1] for row in db.execute("PRAGMA table_info(records)") if row[1] != "id")
            for part in parts[1:]:
                db.execute("ATTACH DATABASE ? AS part", (part,))
                db.execute("INSERT INTO records (%s) SELECT %s FROM part.records ORDER BY id" % (columns, columns))
                db.commit()
                db.execute("DETACH DATABASE part")
            ids = [row[0] for row in db.execute("SELECT id FROM records ORDER BY id")]
            for k, record_id in enumerate(ids):
                db.execute("UPDATE records SET at = ? || substr(at, 11) WHERE id = ?", (DAYS[(k * 3) % len(DAYS)], record_id))
        db.close()
    return record


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: record_fixture.py ORVA_USB RECORD", file=sys.stderr)
        sys.exit(2)
    fill(sys.argv[1], sys.argv[2])
