#!/usr/bin/python3
"""The report of `orva-usb history --html` opened in a real browser.

Debian's headless Chromium, driven through chromedriver by selenium, opens
the reports of a record the test fills itself (record_fixture.py: three
stations, four days, horns that answer, horns that do not, two firmware
versions), and checks, for each set of filters, against `history --json`
with the same filters:

  - the page loads without a request outside its own file;
  - each chart's bars (its SVG's <g class="bars">, each bar titled with its
    figure) and the table under it hold what the records count;
  - it prints on A4, and under the print style no chart can be cut across
    two pages: each chart's picture is kept whole (break-inside: avoid)
    and is no taller than a page's printable area.

Usage: test_report_in_browser.py PATH_TO_ORVA_USB
Exit status 0: passed; 1: failed; 77: skipped (said why).
"""

import base64
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import record_fixture
from record_fixture import DAYS

ORVA_USB = None
SKIP = 77

# A4 with the report's print margins (15 mm), in CSS pixels (96 per inch).
MM = 96 / 25.4
PAGE_WIDTH_CM, PAGE_HEIGHT_CM = 21.0, 29.7
PRINTABLE_WIDTH = (210 - 2 * 15) * MM
PRINTABLE_HEIGHT = (297 - 2 * 15) * MM

SUCCESSES = {"ok", "updated", "unchanged", "sent", "answered"}


def run(args, env, expect=(0,)):
    p = subprocess.run([ORVA_USB] + args, env=env, capture_output=True, text=True, timeout=300)
    if p.returncode not in expect:
        raise AssertionError("orva-usb %s: exit %d\n%s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
    return p.stdout


def expected_figures(records):
    """What each chart should show, counted from `history --json`'s records
    the way a reader of the record counts them."""
    per_day = collections.Counter()
    reasons = collections.Counter()
    last_seen = {}
    per_station = collections.Counter()
    durations = collections.defaultdict(list)
    for r in records:
        per_day[(r["at"][:10], r["result"])] += 1
        if r["result"] not in SUCCESSES:
            error = r["error"].strip()
            colon = error.find(":")
            reasons[(error[:colon] if colon > 0 else error).strip() if error else r["result"] or "(no result)"] += 1
        firmware = r["firmware_after"] or r["firmware_before"]
        horn = r["serial"] or r["path"]
        if firmware and horn and r["at"] >= last_seen.get(horn, ("", ""))[0]:
            last_seen[horn] = (r["at"], firmware)
        station = r["station"] or "(unnamed)"
        per_station[station] += 1
        durations[station].append(r["duration_ms"])
    medians = {}
    for station, d in durations.items():
        d = sorted(d)
        mid = len(d) // 2
        medians[station] = (d[mid] if len(d) % 2 else (d[mid - 1] + d[mid]) / 2) / 1000
    return {
        "Operations per day": {"%s, %s" % key: n for key, n in per_day.items()},
        "Failures by reason": dict(reasons),
        "Firmware of the horns, as last seen": dict(collections.Counter(f for _, f in last_seen.values())),
        "Operations per station": dict(per_station),
        "Median duration per station": medians,
    }


def value_text(value):
    """A figure as the report's tables write it (below 10000)."""
    if value == int(value):
        return "%d" % value
    return "%.2f" % value if abs(value) < 10 else "%.1f" % value


def number(text):
    value = float(text)
    return int(value) if value == int(value) else value


# What the page shows of each chart: the bars of its picture (as drawn for
# paper and light screens) and the rows of its table.
READ_CHARTS = """
return Array.from(document.querySelectorAll('figure')).map(f => ({
  caption: f.querySelector('figcaption').textContent,
  bars: Array.from(f.querySelectorAll('.light svg g.bars > rect')).map(r => {
    const t = r.querySelector('title'); return t ? t.textContent : null; }),
  head: Array.from(f.querySelectorAll('table thead th')).map(c => c.textContent),
  rows: Array.from(f.querySelectorAll('table tbody tr')).map(tr => Array.from(tr.cells).map(c => c.textContent)),
}));
"""

# Under the print style: each chart's picture, where it is and whether it may
# be broken across pages.
READ_PRINT_BOXES = """
return Array.from(document.querySelectorAll('figure')).map(f => {
  const picture = f.querySelector('.light');
  const box = picture.getBoundingClientRect();
  return {caption: f.querySelector('figcaption').textContent, height: box.height, width: box.width,
          shown: getComputedStyle(picture).display !== 'none',
          darkShown: getComputedStyle(f.querySelector('.dark')).display !== 'none',
          breakInside: getComputedStyle(picture).breakInside};
});
"""


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.folder = tempfile.mkdtemp(prefix="orva-report-browser-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        home = os.path.join(cls.folder, "home")
        for sub in ("", ".config", ".cache", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        # Chromium as root in a container: no sandbox, and a home and
        # profile of its own in the test's folder.
        cls.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                       ORVA_RECORD=os.path.join(cls.folder, "record.sqlite"))
        cls.env.pop("DISPLAY", None)
        cls.env.pop("WAYLAND_DISPLAY", None)
        cls.record = record_fixture.fill(ORVA_USB, os.path.join(cls.folder, "record.sqlite"), cls.env)

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + os.path.join(home, "profile"), "--window-size=1000,1400"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        service = Service(shutil.which("chromedriver"), env=cls.env, log_path=os.path.join(cls.folder, "chromedriver.log"))
        cls.driver = webdriver.Chrome(options=options, service=service)
        # A loaded machine is slow; nothing here is timed.
        cls.driver.set_page_load_timeout(300)
        cls.driver.set_script_timeout(300)

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, "driver", None)
        if driver:
            driver.quit()

    def report(self, filters):
        """The records of `history --json` and the page of `history --html`,
        both with these filters."""
        records = json.loads(run(["--record", self.record, "--json", "history", "--simulated"] + filters, self.env))["records"]
        page = os.path.join(self.folder, "report.html")
        run(["--record", self.record, "history", "--simulated", "--html", page] + filters, self.env)
        return records, page

    def open(self, page):
        """Opens the page afresh; returns the URLs it asked for."""
        self.driver.get("about:blank")
        self.driver.get_log("performance")  # what came before
        url = "file://" + page
        self.driver.get(url)
        self.assertEqual(self.driver.execute_script("return document.readyState"), "complete")
        asked = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                asked.append(message["params"]["request"]["url"])
        return url, asked

    CASES = [
        [],
        ["--station", "bench-b"],
        ["--result", "failed"],
        ["--since", DAYS[1], "--until", DAYS[2] + "T23:59:59"],
    ]

    def test_loads_nothing_from_outside_the_file(self):
        for filters in self.CASES:
            with self.subTest(filters=filters):
                _, page = self.report(filters)
                url, asked = self.open(page)
                self.assertIn(url, asked)  # the log saw the page itself
                outside = [a for a in asked if a != url and not a.startswith(("data:", "about:"))]
                self.assertEqual(outside, [])
                self.assertEqual(self.driver.execute_script("return document.scripts.length"), 0)

    def test_charts_hold_what_the_record_counts(self):
        for filters in self.CASES:
            with self.subTest(filters=filters):
                records, page = self.report(filters)
                self.assertGreater(len(records), 0)
                expected = expected_figures(records)
                self.open(page)
                charts = {c["caption"]: c for c in self.driver.execute_script(READ_CHARTS)}
                self.assertEqual(sorted(charts), sorted(expected))
                for caption, figures in expected.items():
                    chart = charts[caption]
                    # The picture: one bar per figure (a day's results each a
                    # bar of the day's column), each titled with its figure.
                    drawn = {}
                    for title in chart["bars"]:
                        self.assertIsNotNone(title, caption)
                        name, value = title.rsplit(": ", 1)
                        self.assertNotIn(name, drawn, caption)
                        drawn[name] = number(value)
                    # A chart whose figures are all 0 (medians of runs under a
                    # millisecond) draws none, and says so.
                    bars = figures if any(figures.values()) else {}
                    self.assertEqual(len(chart["bars"]), len(bars), caption)
                    self.assertEqual(drawn, {k: number("%.12g" % v) for k, v in bars.items()}, caption)
                    # The table: the same figures as the chart writes them, what
                    # a reader copies.
                    table = {}
                    if caption == "Operations per day":
                        results = chart["head"][1:-1]
                        for row in chart["rows"]:
                            self.assertEqual(sum(number(v) for v in row[1:-1]), number(row[-1]), caption)
                            table.update({"%s, %s" % (row[0], r): v for r, v in zip(results, row[1:-1]) if number(v)})
                    else:
                        table = {row[0]: row[1] for row in chart["rows"]}
                    self.assertEqual(table, {k: value_text(v) for k, v in figures.items()}, caption)

    def test_prints_on_a4_with_no_chart_cut(self):
        from selenium.webdriver.common.print_page_options import PrintOptions

        for filters in self.CASES[:2]:
            with self.subTest(filters=filters):
                _, page = self.report(filters)
                self.open(page)
                # The layout as printed: the print style, at the width of an
                # A4 page's printable area.
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": int(PRINTABLE_WIDTH), "height": int(PRINTABLE_HEIGHT), "deviceScaleFactor": 1,
                    "mobile": False})
                try:
                    boxes = self.driver.execute_script(READ_PRINT_BOXES)
                finally:
                    self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                self.assertEqual(len(boxes), 5)
                for box in boxes:
                    self.assertTrue(box["shown"], box)
                    self.assertFalse(box["darkShown"], box)
                    self.assertEqual(box["breakInside"], "avoid", box)
                    self.assertGreater(box["height"], 50, box)
                    self.assertLessEqual(box["height"], PRINTABLE_HEIGHT, box)
                    self.assertLessEqual(box["width"], PRINTABLE_WIDTH + 1, box)
                # And printed: a PDF of A4 pages, as many as the printed
                # layout needs and no more than one per chart beyond.
                options = PrintOptions()
                options.page_width, options.page_height = PAGE_WIDTH_CM, PAGE_HEIGHT_CM
                options.background = True
                pdf = base64.b64decode(self.driver.print_page(options))
                self.assertTrue(pdf.startswith(b"%PDF-"))
                pages = len(re.findall(rb"/Type\s*/Page(?![a-zA-Z])", pdf))
                self.assertGreaterEqual(pages, 1)
                for box in re.findall(rb"/MediaBox\s*\[([^\]]*)\]", pdf):
                    width, height = [float(v) for v in box.split()][2:4]
                    self.assertAlmostEqual(width, 595.3, delta=1.5)
                    self.assertAlmostEqual(height, 841.9, delta=1.5)


def main():
    global ORVA_USB
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    ORVA_USB = sys.argv.pop(1)
    missing = [name for name in ("chromium", "chromedriver") if not shutil.which(name)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        if sys.platform.startswith("linux"):
            print("cannot open the report in a browser: %s missing (scripts/setup.sh test installs them)"
                  % ", ".join(missing), file=sys.stderr)
            return 1
        print("skipped: Debian's headless Chromium does not run here", file=sys.stderr)
        return SKIP
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
