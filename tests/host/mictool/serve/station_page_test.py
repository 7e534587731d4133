#!/usr/bin/python3
"""mictool station --serve as an operator uses it: a scripted operator at headless Chromium
(Selenium) tests five simulated parts through the page, at the station's 1280 x 800 screen. The
board's port is a pseudo-terminal that the test writes micboard-sim's output into, a phase at a
time after the operator's Enter, as a calibrator on a fixture would make it."""

import argparse
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from chromium import add_chromium_arguments, open_chromium
from live_page_test import announced_url

ARGS = None
WAIT_S = 90
TONE = ["--tone", "1000", "--level", "-26", "--noise", "-70"]
QUIET = ["--noise", "-70"]
# What each part makes the board send in each phase (None: nothing at all), and its outcome.
PARTS = [
    # The good part's quiet at the board's own pace, so that its progress can be watched.
    ("MIC-0001", "good", [TONE, QUIET + ["--realtime"]], "pass", ""),
    ("MIC-0002", "quiet", [["--tone", "1000", "--level", "-34", "--noise", "-70"], QUIET], "fail",
     ""),
    ("MIC-0003", "dead", [["--stall-clock"]], "fail", ""),
    ("MIC-0004", "calibrator left on", [TONE, TONE], "aborted", "calibrator still on"),
    ("MIC-0005", "silent port", [None], "aborted", "no data"),
]


class Board:
    """The board's port: a pseudo-terminal whose other end the test writes to."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.stop = threading.Event()
        self.writer = None
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        while True:
            try:
                if select.select([self.master], [], [], 0.2)[0]:
                    os.read(self.master, 4096)
            except OSError:
                return

    def send(self, sim_options):
        """Streams one phase's blocks, as a board does, until the next phase; the previous
        phase's stream ends first."""
        self.end_phase()
        if sim_options is None:
            return
        self.stop = threading.Event()
        self.writer = threading.Thread(target=self.write, args=(sim_options, self.stop),
                                       daemon=True)
        self.writer.start()

    def write(self, sim_options, stop):
        sim = subprocess.Popen([ARGS.sim, *sim_options], stdout=subprocess.PIPE)
        try:
            while not stop.is_set():
                data = sim.stdout.read(1024)
                if not data:
                    return
                while data and not stop.is_set():
                    if select.select([], [self.master], [], 0.2)[1]:
                        data = data[os.write(self.master, data):]
        finally:
            sim.kill()
            sim.wait()
            sim.stdout.close()

    def end_phase(self):
        self.stop.set()
        if self.writer:
            self.writer.join()

    def close(self):
        self.end_phase()
        os.close(self.master)
        os.close(self.slave)


class StationPage(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.db = os.path.join(folder.name, "results.sqlite")
        limits = os.path.join(folder.name, "limits.toml")
        with open(ARGS.limits) as f:
            text = f.read()
        with open(limits, "w") as f:
            # The page's parts play the calibrator and the quiet phases; the response and polarity
            # phases need a loudspeaker's stepped stimulus, which the mictool station tests cover.
            text = re.sub(r"stimulus_timeout = [0-9.]+", "stimulus_timeout = 4.0", text)
            text = re.sub(r"phases = \[.*\]", 'phases = ["tone", "idle"]', text)
            f.write(re.sub(r"\n\[response\].*?(?=\n\[limits\.)", "\n", text, flags=re.S))
        self.board = Board()
        self.addCleanup(self.board.close)
        self.station = subprocess.Popen(
            [ARGS.mictool, "station", "--serve", "--listen", "127.0.0.1:0", "--port",
             self.board.path, "--limits", limits, "--db", self.db, "--keep-raw", "none"],
            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_station)
        self.url = announced_url(self.station)
        self.driver = open_chromium(self, ARGS, 1280, 800, fixed_viewport=True)

    def stop_station(self):
        if self.station.poll() is None:
            self.station.send_signal(signal.SIGTERM)
            try:
                self.station.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.station.kill()
                self.station.wait()
        self.station.stderr.close()

    def step(self):
        return self.driver.find_element(By.ID, "desk").get_attribute("data-step")

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.driver, WAIT_S, poll_frequency=0.2).until(lambda _: condition())
        except Exception:
            self.fail(f"the page never showed {what}; it is at step {self.step()}")

    def keys(self, *keys):
        self.driver.switch_to.active_element.send_keys(*keys)

    def text(self, element_id):
        found = self.driver.find_elements(By.CSS_SELECTOR, f"#{element_id} output")
        return found[0].text if found else ""

    def fits_the_screen(self):
        height, inner = self.driver.execute_script(
            "return [document.documentElement.scrollHeight, window.innerHeight]")
        self.assertLessEqual(height, inner)

    def test_five_parts_through_the_page(self):
        self.driver.get(self.url)
        self.wait_for("the scan field", lambda: self.step() == "scan")
        for device, kind, phases, outcome, reason in PARTS:
            with self.subTest(kind):
                self.keys(device, Keys.ENTER)
                for n, phase in enumerate(phases):
                    self.wait_for(f"{kind}: prompt {n + 1}", lambda: self.step() == "prompt")
                    if n == 0 and device == "MIC-0001":
                        self.fits_the_screen()
                        self.driver.save_screenshot(os.path.join(ARGS.screenshots, "prompt.png"))
                    self.board.end_phase()
                    self.keys(Keys.ENTER)
                    self.wait_for(f"{kind}: measuring", lambda: self.step() != "prompt")
                    self.board.send(phase)
                    if device == "MIC-0001" and n == 1:
                        # The idle phase measuring after the tone phase, done, beside the live
                        # spectrum.
                        self.wait_for("the idle phase's progress", lambda: "blocks" in self.text(
                            "phase-idle") and self.text("phase-tone") == "done")
                        self.fits_the_screen()
                        self.driver.save_screenshot(
                            os.path.join(ARGS.screenshots, "measuring.png"))
                self.wait_for(f"{kind}: its verdict", lambda: self.step() == "verdict")
                shown = self.driver.find_element(By.ID, "outcome").get_attribute("data-verdict")
                self.assertEqual(shown, outcome)
                self.assertEqual(self.driver.find_element(By.ID, "outcome").text, outcome.upper())
                self.assertIn(reason, self.driver.find_element(By.ID, "reason").text)
                self.fits_the_screen()
                self.driver.save_screenshot(
                    os.path.join(ARGS.screenshots, f"verdict_{kind.replace(' ', '_')}.png"))
                self.board.end_phase()
        # A retest shows the device's earlier verdict.
        self.keys("MIC-0003", Keys.ENTER)
        self.wait_for("the retest's earlier verdicts", lambda: "fail" in self.driver.find_element(
            By.ID, "earlier").text)
        self.fits_the_screen()
        self.driver.save_screenshot(os.path.join(ARGS.screenshots, "retest.png"))
        self.keys(Keys.ESCAPE)
        self.wait_for("the stopped retest", lambda: self.step() == "verdict")

        runs = json.loads(subprocess.run(
            [ARGS.mictool, "results", "--db", self.db, "--format", "json"], capture_output=True,
            check=True, timeout=WAIT_S).stdout)
        recorded = [(r["device"], r["verdict"]) for r in runs]
        expected = [(device, outcome) for device, _, _, outcome, _ in PARTS]
        self.assertEqual(recorded[:5], expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--mictool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--limits", required=True)
    parser.add_argument("--screenshots", required=True)
    add_chromium_arguments(parser)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.screenshots, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)
