#!/usr/bin/env python3
"""The results store at scale: builds a store of N runs (1,000,000 by default) on each engine,
then times `mictool results` on it and reads its peak memory (/usr/bin/time).

    bench/results_store.py [BUILD_BIN_DIR] [--runs N] [--seed S] [--postgres URL]
                           [--engines sqlite,postgresql] [--dir DIR] [--repeat R]

The store is made by `mictool db init`, then filled in one transaction: SQLite through one
prepared statement per table (executemany), PostgreSQL by COPY. Without --postgres a server of
its own is started with tests/support/postgres_server (and stopped); with --postgres URL (an
administrator's) a database is created on that server and dropped at the end. The runs look
like a line's: eight stations, three operators, one run in ten a retest, 0.5 % dead parts (a fault, no values) and a
few more failed on a value, 1 % aborted; seven quantities per run against
the example limits, whose text every run carries. Prints, per engine and command, the median
wall time, the median CPU time of mictool (user + system; on PostgreSQL the server's work is
in the wall time only) and the largest peak RSS of --repeat runs (page cache warm)."""
import argparse
import csv
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMITS = os.path.join(ROOT, "host/mictool/station/examples/board-microphone.toml")
SERVER = os.path.join(ROOT, "tests/support/postgres_server")

# quantity, unit, min, max, typical value, spread
QUANTITIES = [
    ("sensitivity", "dBFS", -27.0, -25.0, -26.0, 0.3),
    ("frequency", "Hz", None, None, 1000.0, 0.05),
    ("thd", "%", None, 0.5, 0.1, 0.03),
    ("thd_n", "%", None, 0.5, 0.15, 0.03),
    ("snr", "dB", 50.0, None, 56.0, 1.0),
    ("noise", "dBFS", None, -78.0, -82.0, 1.0),
    ("datasheet_snr", "dB", 52.0, None, 56.0, 1.0),
]
RUN_COLUMNS = ("uuid, device, station, operator, time_utc, tool_version, limits_name, limits_file, "
               "limits_sha256, limits_text, calibration_dbfs_per_pa, calibration_text, verdict, "
               "abort_reason, raw_capture, first_failure")
MEASUREMENT_COLUMNS = "run_id, quantity, unit, value, min, max, pass"
FAULT_COLUMNS = "run_id, phase, fault, detail"
PHASE_COLUMNS = "run_id, phase, blocks, rejected"


def generate(runs, seed):
    """Yields (run row, measurement rows, fault rows, phase rows) for run ids 1..runs."""
    rng = random.Random(seed)
    limits_text = open(LIMITS, encoding="utf-8").read()
    calibration = "dbfs_per_pa = -26.02\n"
    devices = 0
    for run_id in range(1, runs + 1):
        if devices == 0 or rng.random() >= 0.1:
            devices += 1
            device = f"MIC-{devices:07d}"
        else:
            device = f"MIC-{rng.randint(max(1, devices - 50), devices):07d}"
        roll = rng.random()
        aborted = roll < 0.01
        dead = 0.01 <= roll < 0.015
        measurements = []
        failed = []
        for name, unit, low, high, typical, spread in QUANTITIES:
            value = None if (dead or aborted) else rng.gauss(typical, spread)
            good = value is not None and (low is None or value >= low) and (
                high is None or value <= high)
            if not good and not aborted:
                failed.append(name)
            measurements.append((run_id, name, unit, value, low, high, 1 if good else 0))
        faults = [(run_id, "tone", "stuck-data-line", "the data line never moved")] if dead else []
        verdict = "aborted" if aborted else "fail" if failed else "pass"
        first_failure = faults[0][2] if faults else failed[0] if verdict == "fail" else ""
        seconds = 1_700_000_000 + run_id * 20
        row = (f"{rng.getrandbits(128):032x}", device, f"bench-{run_id % 8 + 1}",
               ("ann", "bob", "eve")[run_id // 5000 % 3],
               time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds)), "0.1.0",
               "MEMS -26 dBFS at the micboard's settings", "board-microphone.toml", "ab" * 32,
               limits_text, -26.02, calibration, verdict,
               "no stimulus within 10 s" if aborted else "", "", first_failure)
        phases = [(run_id, "tone", 5, 0), (run_id, "idle", 4, 0)]
        yield row, measurements, faults, phases


def fill_sqlite(path, runs, seed):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    marks = ", ".join("?" * 17)
    for row, measurements, faults, phases in generate(runs, seed):
        db.execute(f"INSERT INTO runs (id, {RUN_COLUMNS}) VALUES ({marks})",
                   (measurements[0][0],) + row)
        db.executemany(f"INSERT INTO measurements ({MEASUREMENT_COLUMNS}) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?)", measurements)
        db.executemany(f"INSERT INTO faults ({FAULT_COLUMNS}) VALUES (?, ?, ?, ?)", faults)
        db.executemany(f"INSERT INTO phases ({PHASE_COLUMNS}) VALUES (?, ?, ?, ?)", phases)
    db.execute("COMMIT")
    db.close()


def psql(url, *args, **kwargs):
    return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, *args],
                          check=True, text=True, **kwargs)


def fill_postgres(url, runs, seed, scratch):
    files = {name: open(os.path.join(scratch, f"{name}.csv"), "w", newline="", encoding="utf-8")
             for name in ("runs", "measurements", "faults", "phases")}
    writers = {name: csv.writer(f) for name, f in files.items()}

    def null_marked(rows):  # COPY reads an unquoted empty field as NULL: "" stays text
        return [["\\N" if v is None else v for v in row] for row in rows]

    for row, measurements, faults, phases in generate(runs, seed):
        writers["runs"].writerows(null_marked([row]))
        writers["measurements"].writerows(null_marked(measurements))
        writers["faults"].writerows(faults)
        writers["phases"].writerows(phases)
    for f in files.values():
        f.close()
    # A new store numbers its runs from 1, in the order they are copied in.
    script = "".join(
        f"\\copy {table} ({columns}) FROM '{os.path.join(scratch, table + '.csv')}' "
        "WITH (FORMAT csv, NULL '\\N')\n"
        for table, columns in (("runs", RUN_COLUMNS), ("measurements", MEASUREMENT_COLUMNS),
                               ("faults", FAULT_COLUMNS), ("phases", PHASE_COLUMNS)))
    psql(url, "-1", input=script)
    ids = psql(url, "-At", "-c", "SELECT min(id), max(id) FROM runs",
               capture_output=True).stdout.strip()
    if ids != f"1|{runs}":
        sys.exit(f"results_store: the runs were numbered {ids}, not 1..{runs}")
    # As autovacuum leaves a store that has been written: statistics and the visibility map.
    psql(url, "-c", "VACUUM ANALYZE")


def measure(mictool, args, repeat):
    seconds = []
    cpu = []
    rss_kb = []
    for _ in range(repeat):
        with tempfile.NamedTemporaryFile("r") as report:
            start = time.monotonic()
            done = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%U %S %M", mictool,
                                   *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
            seconds.append(time.monotonic() - start)
            if done.returncode != 0:
                sys.exit(f"results_store: {' '.join(args)}: exit {done.returncode}: "
                         f"{done.stderr.strip()}")
            user, system, rss = report.read().split()[-3:]
            cpu.append(float(user) + float(system))
            rss_kb.append(int(rss))
    return statistics.median(seconds), statistics.median(cpu), max(rss_kb) / 1024


def commands(where, pictures):
    db = ["--db", where]
    return [
        ("yield (counts, Pareto, Cp/Cpk/Ppk)", ["results", *db, "--yield"]),
        ("yield of one station", ["results", *db, "--yield", "--station", "bench-3"]),
        ("yield as JSON since a date", ["results", *db, "--yield", "--format", "json",
                                        "--since", "2024-01-01"]),
        ("yield of the passed runs", ["results", *db, "--yield", "--verdict", "pass"]),
        ("yield of one device", ["results", *db, "--yield", "--device", "MIC-0000042"]),
        ("histograms (--plots)", ["results", *db, "--yield", "--plots", pictures]),
        ("histograms of one station", ["results", *db, "--yield", "--station", "bench-3",
                                       "--plots", pictures]),
        ("control chart of sensitivity", ["results", *db, "--chart", "sensitivity"]),
        ("control chart as CSV (every point)", ["results", *db, "--chart", "sensitivity",
                                                 "--format", "csv"]),
        ("latest 20 runs listed", ["results", *db, "--last", "20"]),
        ("one device's runs listed", ["results", *db, "--device", "MIC-0000042"]),
    ]


def bench(engine, where, args, scratch, mictool, build=True):
    if build:
        subprocess.run([mictool, "db", "init", "--db", where], check=True,
                       stdout=subprocess.DEVNULL)
        start = time.monotonic()
        if engine == "sqlite":
            fill_sqlite(where, args.runs, args.seed)
        else:
            fill_postgres(where, args.runs, args.seed, scratch)
        print(f"{engine}: {args.runs} runs stored in {time.monotonic() - start:.0f} s",
              flush=True)
    else:
        print(f"{engine}: the store {where} as it is", flush=True)
    pictures = os.path.join(scratch, f"pictures-{engine}")
    for name, command in commands(where, pictures):
        seconds, cpu, mib = measure(mictool, command, args.repeat)
        print(f"  {name:<38} {seconds:7.2f} s {cpu:7.2f} s CPU {mib:7.1f} MiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build/host/bin"))
    parser.add_argument("--runs", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--postgres", help="an administrator's URL of a server to use")
    parser.add_argument("--engines", default="sqlite,postgresql")
    parser.add_argument("--dir", help="where the stores are built (a temporary folder)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--store", action="append", default=[],
                        help="measure this store as it is (an SQLite file or a PostgreSQL URL; "
                        "repeatable) instead of building them")
    args = parser.parse_args()
    mictool = os.path.join(args.bin, "mictool")
    scratch = tempfile.mkdtemp(prefix="results-store-", dir=args.dir)
    os.chmod(scratch, 0o755)  # the server's own user keeps its folder in it
    if args.store:
        try:
            for where in args.store:
                engine = "postgresql" if where.startswith("postgres") else "sqlite"
                bench(engine, where, args, scratch, mictool, build=False)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return
    server = None
    try:
        for engine in args.engines.split(","):
            if engine == "sqlite":
                bench(engine, os.path.join(scratch, "store.sqlite"), args, scratch, mictool)
                continue
            admin = args.postgres
            if admin is None:
                server = os.path.join(scratch, "server")
                subprocess.run([SERVER, "start", server], check=True)
                admin = open(os.path.join(server, "url"), encoding="utf-8").read().strip()
            name = f"bench_store_{os.getpid()}"
            psql(admin, "-c", f"CREATE DATABASE {name}")
            try:
                bench(engine, admin[: admin.rfind("/") + 1] + name, args, scratch, mictool)
            finally:
                psql(admin, "-c", f"DROP DATABASE {name}")
    finally:
        if server is not None:
            subprocess.run([SERVER, "stop", server], check=False)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
