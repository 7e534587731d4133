#!/usr/bin/env python3
"""One simulated microphone's idle noise measured again and again, only the noise's seed changed:
how far the A-weighted idle noise spreads at the block count the shipped limits allow the idle
phase at most (max_blocks: 20 measured).

    bench/noise_repeatability.py [BUILD_BIN_DIR] [--seeds 30] [--noise -70,-95] [--blocks 20]

For each self-noise level: each seed's reading (dBFS(A)), their mean, standard deviation and
range. The readings are the station's own: `mictool analyze --idle --weighting A`, the board's
response removed, noise up to the band's top."""
import argparse
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def reading(bindir, noise, seed, blocks):
    dump = subprocess.run([os.path.join(bindir, "micboard-sim"), "--noise", str(noise), "--seed",
                           str(seed), "--blocks", str(blocks)],
                          check=True, capture_output=True).stdout
    out = subprocess.run([os.path.join(bindir, "mictool"), "analyze", "--idle", "--weighting",
                          "A", "--format", "json", "-"],
                         input=dump, check=True, capture_output=True).stdout
    return json.loads(out)["noise_floor_dbfs"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(ROOT, "build/host/bin"))
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--noise", default="-70,-95")
    parser.add_argument("--blocks", type=int, default=20)
    args = parser.parse_args()
    for noise in [float(n) for n in args.noise.split(",")]:
        values = [reading(args.bindir, noise, seed, args.blocks) for seed in range(1, args.seeds + 1)]
        print(f"--noise {noise:g}: " + " ".join(f"{v:.2f}" for v in values))
        print(f"--noise {noise:g}: {len(values)} seeds, {args.blocks} blocks: mean "
              f"{statistics.mean(values):.2f} dBFS(A), sigma {statistics.stdev(values):.2f} dB, "
              f"range {min(values):.2f} to {max(values):.2f}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
