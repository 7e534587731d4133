#!/usr/bin/env python3
"""Time per part on the station: the simulated board at its real rate on a pseudo-terminal,
`mictool station` answering its prompts as an operator would (the calibrator switched off at the
idle prompt, the loudspeaker's stimulus started at the response prompt), a good part and a dead one (its bit clock stalled: every capture times out and the
data line never moves).

    bench/station_timing.py [BUILD_BIN_DIR] [--parts N]

Prints, per kind of part, the seconds of each run from the first phase's start (the operator's
Enter) to the verdict with each phase's seconds and blocks, their median and the largest."""
import argparse
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMITS = os.path.join(ROOT, "host/mictool/station/examples/board-microphone.toml")


def read_until(stream, text, needle, seconds=60):
    deadline = time.monotonic() + seconds
    while needle not in text[0]:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise RuntimeError(f"no {needle!r} in time:\n{text[0]}")
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"ended before {needle!r}:\n{text[0]}")
        text[0] += chunk.decode(errors="replace")
    at = text[0].index(needle) + len(needle)
    seen = text[0][:at]
    text[0] = text[0][at:]
    return seen


def one_part(bindir, sim_args, switch, workdir, index):
    sim = subprocess.Popen([os.path.join(bindir, "micboard-sim"), "--serial-pty", "--realtime",
                            "--calibrator-switch", "--stimulus-switch"] + sim_args,
                           stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        text = [""]
        read_until(sim.stderr, text, "console on ")
        port = read_until(sim.stderr, text, "\n").strip()
        station = subprocess.Popen(
            [os.path.join(bindir, "mictool"), "station", "--port", port, "--limits", LIMITS,
             "--db", os.path.join(workdir, f"bench-{index}.sqlite"), "--json"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            err = [""]
            station.stdin.write(b"MIC-0001\n")
            station.stdin.flush()
            read_until(station.stderr, err, "Tone phase:")
            station.stdin.write(b"\n")
            station.stdin.flush()
            if switch:
                read_until(station.stderr, err, "Idle phase:")
                sim.send_signal(signal.SIGUSR1)
                station.stdin.write(b"\n")
                station.stdin.flush()
                read_until(station.stderr, err, "Response phase:")
                station.stdin.write(b"\n")
                station.stdin.flush()
                sim.send_signal(signal.SIGUSR2)
            result = json.loads(station.stdout.readline())
            station.stdin.close()
            station.wait(timeout=60)
        finally:
            station.kill()
            station.wait()
    finally:
        sim.kill()
        sim.wait()
    return result["verdict"], result["phases"]


def phase_line(phases):
    return ", ".join(f"{p['phase']} {p['seconds']:.1f} s / {p['blocks']} blocks" for p in phases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(ROOT, "build/host/bin"))
    parser.add_argument("--parts", type=int, default=5)
    args = parser.parse_args()
    kinds = [("good part", ["--tone", "1000", "--level", "-26", "--noise", "-70"], True),
             ("dead part", ["--stall-clock"], False)]
    with tempfile.TemporaryDirectory() as workdir:
        stimulus = os.path.join(workdir, "stimulus.wav")
        subprocess.run([os.path.join(args.bindir, "mictool"), "stimulus", "--limits", LIMITS,
                        stimulus], check=True, stdout=subprocess.DEVNULL)
        kinds[0][1].extend(["--wav", stimulus])
        for name, sim_args, switch in kinds:
            times = []
            for i in range(args.parts):
                verdict, phases = one_part(args.bindir, sim_args, switch, workdir,
                                           f"{name[0]}{i}")
                seconds = sum(p["seconds"] for p in phases)
                times.append(seconds)
                print(f"{name} {i + 1}: {verdict} in {seconds:.2f} s ({phase_line(phases)})",
                      flush=True)
            print(f"{name}: median {statistics.median(times):.2f} s, largest {max(times):.2f} s")


if __name__ == "__main__":
    sys.exit(main())
