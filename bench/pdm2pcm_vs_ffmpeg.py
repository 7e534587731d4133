#!/usr/bin/env python3
"""pdm2pcm against ffmpeg's one-bit (DSD) decoder, side by side on the same bits.

    bench/pdm2pcm_vs_ffmpeg.py [--bin build/host/bin] [--seconds 330] [--rounds 5]

Writes a capture of a 1 kHz tone with pdmgen (330 s at the board's 387,096.77 Hz: 128 Mbit),
stores the same bits in time order as a mono DSF file (least significant bit first, as DSF keeps
them), warms the page cache with both, then times by turns `pdm2pcm` with the board's settings
(output to /dev/null) and `ffmpeg -i FILE.dsf -f null -` (decoding only). Each program's time is
its processor time (user + system), the best of the rounds, so that other work on the machine
counts for neither; wall times are printed too. ffmpeg is needed for this comparison only.
"""
import argparse
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

DSF_BLOCK = 4096  # bytes per channel and block


def board_bytes_in_time(pdm: bytes) -> bytes:
    """The capture's bytes in time order: each 16-bit word high byte first."""
    if len(pdm) % 2:
        pdm = pdm[:-1]
    swapped = bytearray(len(pdm))
    swapped[0::2] = pdm[1::2]
    swapped[1::2] = pdm[0::2]
    return bytes(swapped)


def write_dsf(path: str, bits_in_time: bytes) -> None:
    """A mono DSF file of the bytes (bit 7 earliest), rewritten with bit 0 earliest."""
    reverse = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))
    data = bits_in_time.translate(reverse)
    padded = data + bytes(-len(data) % DSF_BLOCK)
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 1, 1, 2822400, 1, len(data) * 8,
                      DSF_BLOCK, 0)
    data_chunk = struct.pack("<4sQ", b"data", 12 + len(padded))
    total = 28 + len(fmt) + len(data_chunk) + len(padded)
    header = struct.pack("<4sQQQ", b"DSD ", 28, total, 0)
    with open(path, "wb") as f:
        f.write(header + fmt + data_chunk + padded)


def timed(command: list) -> tuple:
    """(processor seconds, wall seconds) of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/host/bin", help="where pdmgen and pdm2pcm are")
    parser.add_argument("--seconds", type=float, default=330.0, help="length of the capture")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each program")
    args = parser.parse_args()
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed (Debian: apt-get install ffmpeg)", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory() as work:
        pdm_path = os.path.join(work, "tone.pdm")
        dsf_path = os.path.join(work, "tone.dsf")
        subprocess.run([os.path.join(args.bin, "pdmgen"), "--tone", "1000", "--level", "-6",
                        "--seconds", str(args.seconds), pdm_path], check=True)
        with open(pdm_path, "rb") as f:
            pdm = f.read()
        write_dsf(dsf_path, board_bytes_in_time(pdm))
        for path in (pdm_path, dsf_path):  # page cache warm
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass

        commands = {
            "pdm2pcm": [os.path.join(args.bin, "pdm2pcm"), pdm_path, "-"],
            "ffmpeg": ["ffmpeg", "-v", "error", "-i", dsf_path, "-f", "null", "-"],
        }
        best = {name: (float("inf"), float("inf")) for name in commands}
        for _ in range(args.rounds):
            for name, command in commands.items():
                cpu, wall = timed(command)
                best[name] = (min(best[name][0], cpu), min(best[name][1], wall))

    mbit = len(pdm) * 8 / 1e6
    print(f"{mbit:.1f} Mbit of PDM, best of {args.rounds} runs each")
    for name, (cpu, wall) in best.items():
        print(f"  {name:8s} {cpu:7.3f} s processor ({mbit / 1000 / cpu:6.2f} Gbit/s), "
              f"{wall:7.3f} s wall")
    print(f"  pdm2pcm is {best['ffmpeg'][0] / best['pdm2pcm'][0]:.1f} times as fast as ffmpeg "
          f"(processor time; {best['ffmpeg'][1] / best['pdm2pcm'][1]:.1f} by wall time)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
