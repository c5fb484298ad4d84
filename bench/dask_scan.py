#!/usr/bin/env python3
"""scan_many on a Dask cluster against `qelvane scan --jobs N`, on a universe of price files.

    bench/dask_scan.py --program build/bin/qelvane [--workers 1,2,4,8] [--repeat 5]
                       [--files 2000] [--bars 1000] [--universe DIR] [--frames]
                       [--scheduler tcp://HOST:8786]

Without --scheduler, each N gets a LocalCluster of N worker processes of one thread. With it,
the cluster behind that scheduler is used as it stands (its worker count is N), and the files
must be readable by the workers at the same path (--universe on a shared file system).
--frames also scans the files as DataFrames scattered to the workers first: the time spent
moving them is reported apart from the scan. Run by hand, not in CI. The rows of scan_many are
checked against the program's records before anything is timed.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))


def timed(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return times, result


def spread(times):
    return "%.3f s [%.3f-%.3f]" % (statistics.median(times), min(times), max(times))


def program_scan(program, folder, jobs):
    done = subprocess.run([program, "scan", "--jobs", str(jobs), "--format", "jsonl", folder],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return done.stdout


def records_as_text(paths, options):
    """The scan alone on a worker: one run of the program over the files, its records as text."""
    done = subprocess.run([os.environ["QELVANE_PROGRAM"]] + options + ["--"] + paths,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout


def keys_of_program(text):
    out = []
    for line in text.splitlines():
        r = json.loads(line)
        out.append((r["symbol"], r["list"], r["index"], r["pattern"]["ID"], r["pattern"]["PEnd"]))
    return out


def keys_of_frame(frame):
    ok = frame[frame["error"].isna()]
    return list(zip(ok["symbol"], ok["list"], ok["index"].astype(int), ok["ID"].astype(int),
                    ok["PEnd"].astype(int)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--bars", type=int, default=1000)
    ap.add_argument("--universe")
    ap.add_argument("--frames", action="store_true")
    ap.add_argument("--scheduler")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    os.environ.setdefault("QELVANE_PROGRAM", program)
    os.environ.setdefault("QELVANE_LIBRARY", os.path.dirname(program))
    import pandas as pd
    from dask.distributed import Client, LocalCluster

    import qelvane

    folder = a.universe or tempfile.mkdtemp(prefix="qelvane-universe-")
    if not os.path.isdir(folder) or not any(n.endswith(".csv") for n in os.listdir(folder)):
        subprocess.run([sys.executable, os.path.join(HERE, "..", "scripts", "make-universe.py"),
                        folder, "--files", str(a.files), "--bars", str(a.bars)], check=True,
                       stdout=subprocess.DEVNULL)
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".csv"))
    frames = []
    if a.frames:
        for p in paths:
            df = pd.read_csv(p, index_col=0, parse_dates=True)
            df.attrs["symbol"] = os.path.splitext(os.path.basename(p))[0]
            frames.append(df)
    print("%d files of %d bars, %d cores, Python %s, qelvane %s" % (
        len(paths), a.bars, os.cpu_count(), sys.version.split()[0], qelvane.__version__))
    print("%-4s %-26s %-26s %-7s %-26s %-7s %s" % (
        "N", "scan --jobs N", "scan_many on Dask", "speed", "records as text on Dask", "speed",
        "frames: moving / scan" if a.frames else ""))
    counts = [None] if a.scheduler else [int(n) for n in a.workers.split(",")]
    for n in counts:
        if a.scheduler:
            client, cluster = Client(a.scheduler), None
            n = sum(client.nthreads().values())
        else:
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
        try:
            want = keys_of_program(program_scan(program, folder, n))
            got = qelvane.scan_many(paths, client=client)
            if keys_of_frame(got) != want:
                sys.exit("scan_many's rows differ from the program's records")
            # The records as text on the workers, without making rows of them: what the cluster
            # itself costs. Rounds interleaved, so that a change of the machine's load falls on
            # all three alike.
            from qelvane.programscan import scan_arguments
            options = scan_arguments()
            runs = [paths[i::2 * n] for i in range(2 * n)]
            program_times, dask_times, text_times = [], [], []
            for _ in range(a.repeat):
                program_times += timed(lambda: program_scan(program, folder, n), 1)[0]
                dask_times += timed(lambda: qelvane.scan_many(paths, client=client), 1)[0]
                text_times += timed(lambda: client.gather(client.map(
                    records_as_text, runs, options=options, pure=False)), 1)[0]
            speed = statistics.median(program_times) / statistics.median(dask_times)
            text_speed = statistics.median(program_times) / statistics.median(text_times)
            extra = ""
            if a.frames:
                moving, scanning = [], []
                for _ in range(a.repeat):
                    t0 = time.perf_counter()
                    futures = client.scatter(frames)
                    t1 = time.perf_counter()
                    got = qelvane.scan_many(futures, client=client)
                    scanning.append(time.perf_counter() - t1)
                    moving.append(t1 - t0)
                    client.cancel(futures)
                if keys_of_frame(got) != want:
                    sys.exit("scan_many of the frames differs from the program's records")
                extra = "%s / %s" % (spread(moving), spread(scanning))
            print("%-4d %-26s %-26s %-7s %-26s %-7s %s" % (
                n, spread(program_times), spread(dask_times), "%.2fx" % speed,
                spread(text_times), "%.2fx" % text_speed, extra), flush=True)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()


if __name__ == "__main__":
    main()
