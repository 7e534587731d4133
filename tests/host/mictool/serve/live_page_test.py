#!/usr/bin/python3
"""mictool serve as a program: the live page in a real browser (headless Chromium driven by
Selenium) watching it read micboard-sim's tone, and the server under load from browsers that
misbehave. Every wait is on a condition, with room for a loaded machine."""

import argparse
import json
import math
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from chromium import add_chromium_arguments, open_chromium

ARGS = None
WAIT_S = 90  # generous: two cores shared with a whole build
# 1 Pa (93.98 dB SPL) reads -26 dBFS: dB SPL = dBFS + 119.98.
CALIBRATION = """dbfs_per_pa = -26.0
frequency = 1000.0
reference_spl = 94.0
level_dbfs = -25.98
date = "2026-01-01T00:00:00Z"
tool_version = "0.1.0"
"""
SPL_OFFSET_DB = 20 * math.log10(1 / 20e-6) + 26.0


def expected_level(dbfs):
    """A tone's level as the page shows it: the microphone's own, the board's response removed."""
    return dbfs


def announced_url(process):
    """The address mictool serve prints on standard error once it listens."""
    deadline = time.monotonic() + WAIT_S
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 1)
        if not ready:
            continue
        byte = os.read(process.stderr.fileno(), 1)
        if not byte:
            break
        line += byte
        if byte == b"\n":
            text = line.decode()
            if "http://" in text:
                return text[text.index("http://"):].split()[0]
            line = b""
    raise AssertionError("mictool serve did not announce its address")


class Serving(unittest.TestCase):
    """mictool serve reading its standard input, which the test writes to."""

    def setUp(self):
        calibration = tempfile.NamedTemporaryFile("w", suffix=".toml")
        self.addCleanup(calibration.close)
        calibration.write(CALIBRATION)
        calibration.flush()
        self.serve = subprocess.Popen(
            [ARGS.mictool, "serve", "--input", "-", "--timeout", "0", "--listen", "127.0.0.1:0",
             "--calibration", calibration.name],
            stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_serve)
        self.url = announced_url(self.serve)

    def stop_serve(self):
        if self.serve.stdin and not self.serve.stdin.closed:
            self.serve.stdin.close()
        if self.serve.poll() is None:
            self.serve.send_signal(signal.SIGTERM)
            try:
                self.serve.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.serve.kill()
                self.serve.wait()
        self.serve.stderr.close()

    def feed_tone(self, dbfs, blocks):
        """One run of the simulated board into mictool's input, which stays open."""
        self.feed(["--tone", "1000", "--level", str(dbfs)], blocks)

    def feed(self, sim_options, blocks):
        subprocess.run([ARGS.sim, *sim_options, "--blocks", str(blocks)],
                       stdout=self.serve.stdin, check=True, timeout=WAIT_S)
        self.serve.stdin.flush()


class LivePage(Serving):
    def setUp(self):
        super().setUp()
        self.driver = open_chromium(self, ARGS, 1500, 1000)

    def value(self, element_id):
        text = self.driver.find_element(By.ID, element_id).get_attribute("data-value")
        return float(text) if text else None

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.driver, WAIT_S, poll_frequency=0.2).until(lambda _: condition())
        except Exception:
            self.fail(f"the page never showed {what}; it shows frequency {self.value('frequency')}"
                      f", level {self.value('level')}, accepted {self.value('accepted')}, state "
                      f"'{self.driver.find_element(By.ID, 'state').text}'")

    def wait_for_tone(self, dbfs):
        level = expected_level(dbfs)
        self.wait_for(f"1000 Hz at {level:.2f} dBFS",
                      lambda: self.value("frequency") is not None
                      and abs(self.value("frequency") - 1000) < 2
                      and abs(self.value("level") - level) < 0.3)

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def test_follows_the_tone_and_tells_the_end_of_the_input(self):
        self.driver.get(self.url)
        self.feed_tone(-26, 12)
        self.wait_for_tone(-26)
        self.assertGreater(self.value("snr"), 50)
        # Calibrated, the page also gives the tone's sound pressure.
        # Both numbers in one read, so that they are of the same block.
        level, spl = self.driver.execute_script(
            "return ['level', 'spl'].map(id => Number(document.getElementById(id).dataset.value))")
        self.assertAlmostEqual(spl - level, SPL_OFFSET_DB, places=6)

        # A second run at another level: the numbers follow, and every block of both runs is
        # counted (the second run continues the stream).
        self.feed_tone(-6, 12)
        self.wait_for_tone(-6)
        self.wait_for("24 accepted blocks", lambda: self.value("accepted") == 24)
        self.assertEqual(self.value("rejected"), 0)
        self.assertGreater(self.value("meter-level"), -7)

        # Every switch redraws without a fault. The average takes blocks to follow a step, so
        # it shows a lower level than the last block.
        for switch in ("axis-log", "units-db", "axis-lin", "units-percent", "peak-hold"):
            self.click(switch)
        self.click("average")
        self.assertLess(self.value("level"), expected_level(-6) - 0.3)
        self.click("average")
        self.wait_for_tone(-6)
        self.driver.save_screenshot(ARGS.screenshot)

        self.click("freeze")
        self.serve.stdin.close()
        self.wait_for("the end of the input",
                      lambda: self.driver.find_element(By.ID, "state").get_attribute(
                          "data-state") == "ended")
        self.assertIn("end of input", self.driver.find_element(By.ID, "state").text)
        # The last picture stays.
        self.assertLess(abs(self.value("level") - expected_level(-6)), 0.3)

        errors = [entry for entry in self.driver.get_log("browser")
                  if entry["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])


    def test_a_dead_part_after_a_good_one_shows_no_tone(self):
        """A good part, then a dead one, on a page that averages, on the station's screen."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        self.driver.get(self.url)
        self.click("average")
        self.feed_tone(-26, 8)
        self.wait_for_tone(-26)
        # The dead part: its clock never runs, every word is the same.
        self.feed(["--stall-clock"], 3)
        self.wait_for("the dead part's fault",
                      lambda: "stuck-data-line" in self.driver.find_element(
                          By.ID, "faults").get_attribute("data-value"))
        self.assertEqual(self.driver.find_element(By.ID, "frequency").text, "no tone")
        self.assertIsNone(self.value("level"))
        self.assertIsNone(self.value("spl"))
        self.assertGreaterEqual(self.value("restarts"), 1)
        # The fault's text stays inside the page: nothing scrolls at 1280 x 800.
        height, inner = self.driver.execute_script(
            "return [document.documentElement.scrollHeight, window.innerHeight]")
        self.assertLessEqual(height, inner)
        self.serve.stdin.close()
        self.wait_for("the greyed readings after the end",
                      lambda: "stale" in self.driver.find_element(
                          By.TAG_NAME, "body").get_attribute("class"))
        self.driver.save_screenshot(ARGS.screenshot.replace(".png", "_dead_part.png"))


class ServerUnderLoad(Serving):
    """Browsers that stop reading, a flood of connections and bad requests cost the reading of the
    board nothing: every block is read and counted."""

    def connect(self, request, receive_buffer=0):
        port = int(self.url.rsplit(":", 1)[1].strip("/"))
        sock = socket.socket()
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(WAIT_S)
        sock.connect(("127.0.0.1", port))
        self.addCleanup(sock.close)
        # The server answers only requests that name it.
        sock.sendall(request.replace(b"{host}", f"127.0.0.1:{port}".encode()))
        return sock

    def state(self):
        with urllib.request.urlopen(self.url + "api/state", timeout=WAIT_S) as response:
            return json.load(response)

    def test_every_block_is_counted(self):
        for _ in range(4):
            self.connect(b"GET /events HTTP/1.1\r\nHost: {host}\r\n\r\n", receive_buffer=4096)
        state = b"GET /api/state HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"
        flood = [self.connect(state) for _ in range(100)]
        bad = self.connect(b"NOT HTTP AT ALL\r\n\r\n")

        self.feed_tone(-20, 200)
        self.serve.stdin.close()
        deadline = time.monotonic() + WAIT_S
        while self.state()["status"]["reading"]:
            self.assertLess(time.monotonic(), deadline, "the reading never ended")
            time.sleep(0.1)

        blocks = self.state()["status"]["blocks"]
        self.assertEqual((blocks["accepted"], blocks["rejected"]), (200, 0))
        self.assertTrue(bad.recv(4096).startswith(b"HTTP/1.1 400 Bad Request"))
        for sock in flood:
            self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 200 OK"))
        self.serve.send_signal(signal.SIGTERM)
        self.assertEqual(self.serve.wait(timeout=WAIT_S), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--mictool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshot", required=True)
    add_chromium_arguments(parser)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)
