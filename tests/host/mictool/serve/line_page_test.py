#!/usr/bin/python3
"""The line's dashboard in a real browser (headless Chromium driven by Selenium): a store of a few
hundred runs written by the store's own code (line_store), served by `mictool serve --line`, and
the page shows the yield and the Pareto that the store holds, by hour and by station, as the test
works them out from the runs it asked for and as `mictool results --yield` gives them. New runs
appear without a reload; nothing fits only by scrolling at 1280 x 800."""

import argparse
import collections
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from chromium import add_chromium_arguments, open_chromium
from live_page_test import announced_url

ARGS = None
WAIT_S = 90  # generous: two cores shared with a whole build
RUNS = 300
SEED = 7


def expected_runs(count):
    """The verdict and first failure of each run that line_store writes, from its rules."""
    runs = []
    for i in range(count):
        station = f"line-{i % 3 + 1}"
        hour = f"2026-03-02T{6 + i // 60:02d}"
        if i % 50 == 49:
            verdict, failure = "aborted", ""
        elif i % 40 == 11:
            verdict, failure = "fail", "stuck-data-line"
        elif i % 12 == 5:
            verdict, failure = "fail", "sensitivity"
        elif i % 30 == 17:
            verdict, failure = "fail", "thd"
        else:
            verdict, failure = "pass", ""
        runs.append({"station": station, "hour": hour, "verdict": verdict, "failure": failure})
    return runs


def counts(runs):
    judged = [r for r in runs if r["verdict"] != "aborted"]
    passed = sum(r["verdict"] == "pass" for r in judged)
    return len(judged), passed, len(runs) - len(judged)


class LinePage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.store = os.path.join(self.dir.name, "line.sqlite")
        subprocess.run([ARGS.line_store, self.store, str(RUNS), str(SEED)], check=True,
                       timeout=WAIT_S)
        self.serve = subprocess.Popen(
            [ARGS.mictool, "serve", "--line", "--db", self.store, "--listen", "127.0.0.1:0"],
            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_serve)
        self.url = announced_url(self.serve)

        self.driver = open_chromium(self, ARGS, 1280, 800, fixed_viewport=True)

    def stop_serve(self):
        if self.serve.poll() is None:
            self.serve.send_signal(signal.SIGTERM)
            try:
                self.serve.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.serve.kill()
                self.serve.wait()
        self.serve.stderr.close()

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.driver, WAIT_S, poll_frequency=0.2).until(lambda _: condition())
        except Exception:
            self.fail(f"the dashboard never showed {what}")

    def total(self, element_id):
        return float(self.driver.find_element(By.ID, element_id).get_attribute("data-value"))

    def groups(self, svg_id):
        """What each bar of a yield chart stands for: name -> (runs, passed)."""
        return {g.get_attribute("data-name"): (int(g.get_attribute("data-runs")),
                                                 int(g.get_attribute("data-passed")))
                for g in self.driver.find_elements(By.CSS_SELECTOR, f"#{svg_id} g.group")}

    def pareto(self):
        return [(g.get_attribute("data-name"), int(g.get_attribute("data-runs")))
                for g in self.driver.find_elements(By.CSS_SELECTOR, "#pareto g.failure")]

    def results_yield(self):
        out = subprocess.run([ARGS.mictool, "results", "--db", self.store, "--yield", "--format",
                              "json"], check=True, capture_output=True, timeout=WAIT_S).stdout
        return json.loads(out)

    def test_shows_the_yield_and_the_pareto_the_store_holds(self):
        self.assertTrue(self.url.endswith("/line"), self.url)
        self.driver.get(self.url)
        self.wait_for("the store's figures", lambda: self.driver.find_element(
            By.ID, "state").get_attribute("data-state") == "live" and self.pareto())

        runs = expected_runs(RUNS)
        judged, passed, aborted = counts(runs)
        self.assertEqual((self.total("runs"), self.total("aborted")), (judged, aborted))
        self.assertAlmostEqual(self.total("yield"), 100 * passed / judged, places=9)
        failures = collections.Counter(r["failure"] for r in runs if r["verdict"] == "fail")
        shown = self.pareto()
        self.assertEqual(dict(shown), dict(failures))
        self.assertEqual([n for _, n in shown], sorted(failures.values(), reverse=True))

        by_station = {s: counts([r for r in runs if r["station"] == s])
                      for s in {r["station"] for r in runs}}
        self.assertEqual(self.groups("by-station"),
                         {s: (c[0], c[1]) for s, c in by_station.items()})
        by_hour = {h: counts([r for r in runs if r["hour"] == h]) for h in {r["hour"] for r in runs}}
        self.assertEqual(self.groups("by-hour"), {h: (c[0], c[1]) for h, c in by_hour.items()})

        # The same figures as mictool results, which reads the same store the same way.
        y = self.results_yield()
        self.assertEqual((y["runs"], y["passed"], y["aborted"]), (judged, passed, aborted))
        self.assertEqual(shown, [(p["first_failure"], p["runs"]) for p in y["pareto"]])

        # A row per quantity, each with its histogram's two limit lines (thd: its one), and the
        # sensitivity's drift over the last runs seen by the control chart's rules.
        rows = {r.get_attribute("data-quantity"): r
                for r in self.driver.find_elements(By.CSS_SELECTOR, "#quantities tr")}
        self.assertEqual(set(rows), {"sensitivity", "thd", "snr"})
        limit_lines = {q: len(r.find_elements(By.CSS_SELECTOR, "line.limit"))
                       for q, r in rows.items()}
        self.assertEqual(limit_lines, {"sensitivity": 2, "thd": 1, "snr": 1})
        violations = rows["sensitivity"].find_elements(By.CSS_SELECTOR, "circle.violation")
        self.assertGreater(len(violations), 0)

        height, inner = self.driver.execute_script(
            "return [document.documentElement.scrollHeight, window.innerHeight]")
        self.assertLessEqual(height, inner)
        self.driver.save_screenshot(ARGS.screenshot)

        # More runs in the store: the page shows them by itself.
        subprocess.run([ARGS.line_store, self.store, "10", str(SEED)], check=True,
                       timeout=WAIT_S)
        self.wait_for("the ten new runs", lambda: self.total("runs") + self.total("aborted")
                      == RUNS + 10)

        # Read only, and only for requests that name this server (DNS rebinding).
        address = urllib.parse.urlsplit(self.url)
        for method, host, status in (("GET", address.netloc, 200),
                                     ("GET", f"rebound.example:{address.port}", 421),
                                     ("POST", address.netloc, 404)):
            connection = http.client.HTTPConnection(address.hostname, address.port,
                                                    timeout=WAIT_S)
            connection.request(method, "/api/line", headers={"Host": host})
            self.assertEqual(connection.getresponse().status, status, (method, host))
            connection.close()

        errors = [entry for entry in self.driver.get_log("browser")
                  if entry["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--mictool", required=True)
    parser.add_argument("--line-store", required=True)
    parser.add_argument("--screenshot", required=True)
    add_chromium_arguments(parser)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)
