#!/usr/bin/python3
"""How long after its last read `mictool serve` drops a live view that stops reading, at the board's
real rate (micboard-sim --realtime). Each run opens one live view that reads for a few seconds
(or not at all) and then stops, and polls /api/stats until the server has dropped it.

    bench/serve_drop.py --mictool build/host/bin/mictool --sim build/host/bin/micboard-sim
"""

import argparse
import json
import os
import select
import socket
import subprocess
import time


def announced_port(process):
    """The port mictool serve prints on standard error once it listens."""
    line = b""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if not select.select([process.stderr], [], [], 1)[0]:
            continue
        byte = os.read(process.stderr.fileno(), 1)
        if not byte:
            break
        if byte != b"\n":
            line += byte
        elif b"http://" in line:
            url = line[line.index(b"http://"):].split()[0]
            return int(url.rsplit(b":", 1)[1].rstrip(b"/"))
        else:
            line = b""
    raise SystemExit("mictool serve did not announce its address")


def request(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  "Connection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return json.loads(data.split(b"\r\n\r\n", 1)[1])


def one_run(port, read_s):
    """Seconds from the live view's last read to its drop, and the bytes it read."""
    dropped_before = request(port, "/api/stats")["dropped"]
    view = socket.create_connection(("127.0.0.1", port))
    view.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    taken = 0
    view.settimeout(0.2)
    stop_reading = time.monotonic() + read_s
    while time.monotonic() < stop_reading:
        try:
            taken += len(view.recv(65536))
        except socket.timeout:
            pass
    last_read = time.monotonic()
    while request(port, "/api/stats")["dropped"] == dropped_before:
        if time.monotonic() - last_read > 120:
            raise SystemExit("the live view was never dropped")
        time.sleep(0.05)
    view.close()
    return time.monotonic() - last_read, taken


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mictool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sim = subprocess.Popen([args.sim, "--tone", "1000", "--realtime"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    serve = subprocess.Popen([args.mictool, "serve", "--input", "-", "--timeout", "0", "--listen",
                              "127.0.0.1:0"], stdin=sim.stdout, stderr=subprocess.PIPE)
    sim.stdout.close()
    try:
        port = announced_port(serve)
        for run in range(args.runs):
            for read_s in (0, 3):
                after, taken = one_run(port, read_s)
                print(f"run {run + 1}: read {read_s} s ({taken} bytes), then dropped "
                      f"{after:.2f} s after its last read")
    finally:
        for process in (serve, sim):
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
