#!/usr/bin/env python3
"""Latency of `qelvane watch`: from a line appended to a price file to its alert on standard output.

100 price files (windows of the real series in tests/data) are watched in one folder; a writer
process appends their next bars, and every alert is matched to the moment its bar was written.
Two ways of writing: steady (one file after the other, 10 ms apart: each file gets a bar a second)
and a burst (every file gets its bar at the same moment, as when a minute closes on 100 symbols).

Usage: bench/watch_latency.py [BUILD_DIR [JOBS]]   (default: build, the watch's default --jobs)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = 100
HISTORY = 1000


def series_lines():
    out = []
    for name in ("eurusd_h1.csv", "btcusd_h4.csv", "spx_daily.csv"):
        with open(os.path.join(ROOT, "tests", "data", name)) as f:
            lines = f.read().splitlines()
        out.append((name[:-4], lines[0], lines[1:]))
    return out


def stamp(date):
    # The alert's time as the JSON line writes it.
    date = date.strip()
    if len(date) == 10:
        return date + " 00:00:00"
    if len(date) == 16:
        return date + ":00"
    return date[:19]


def writer(folder, plan, mode, log_path):
    """Runs in its own process: appends the planned lines and logs when each was written."""
    with open(log_path, "w") as log:
        for step in plan:
            t_next = time.monotonic()
            for (path, line) in step:
                with open(path, "a") as f:
                    f.write(line + "\n")
                log.write("%s\t%s\t%.6f\n" % (os.path.basename(path)[:-4], stamp(line.split(",")[0]),
                                             time.monotonic()))
                if mode == "steady":
                    t_next += 0.010
                    time.sleep(max(0.0, t_next - time.monotonic()))
            log.flush()
            if mode == "burst":
                time.sleep(0.5)


def run(build, mode, bars_per_file, jobs):
    folder = tempfile.mkdtemp(prefix="qelwatch_bench_")
    sources = series_lines()
    live = {}
    for k in range(FILES):
        name, header, lines = sources[k % len(sources)]
        start = (k // len(sources)) * 37 % max(1, len(lines) - HISTORY - bars_per_file)
        path = os.path.join(folder, "%s_%03d.csv" % (name, k))
        with open(path, "w") as f:
            f.write(header + "\n" + "\n".join(lines[start:start + HISTORY]) + "\n")
        live[path] = lines[start + HISTORY:start + HISTORY + bars_per_file]
    plan = [[(p, live[p][b]) for p in sorted(live)] for b in range(bars_per_file)]

    watch = subprocess.Popen([os.path.join(build, "bin", "qelvane"), "watch", folder, "--format", "jsonl",
                              "--clock", "bars", "--repeat"] + (["--jobs", jobs] if jobs else []),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    os.set_blocking(watch.stdout.fileno(), True)
    following = 0
    while following < FILES:  # every file's history read before the writer starts
        line = watch.stderr.readline()
        if not line:
            break
        following += "following it" in line
    log_path = os.path.join(folder, "writes.log")
    pid = os.fork()
    if pid == 0:
        try:
            writer(folder, plan, mode, log_path)
        finally:
            os._exit(0)
    received = []
    fd = watch.stdout.fileno()
    pending = b""
    deadline = None
    done = False
    import select
    while True:
        if not done and os.waitpid(pid, os.WNOHANG)[0] == pid:
            done = True
            deadline = time.monotonic() + 2.0
        if deadline and time.monotonic() > deadline:
            break
        # Raw reads: a buffered reader would keep a second line back until more data came.
        if select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            now = time.monotonic()
            pending += chunk
            *lines, pending = pending.split(b"\n")
            received.extend((now, l.decode()) for l in lines)
    watch.terminate()
    watch.wait(timeout=10)
    writes = {}
    with open(log_path) as f:
        for l in f:
            sym, t, when = l.rstrip("\n").split("\t")
            writes[(sym, t)] = float(when)
    lat = []
    for when, line in received:
        a = json.loads(line)
        w = writes.get((a["symbol"], a["time"]))
        if w is not None:
            lat.append((when - w) * 1000.0)
    lat.sort()
    subprocess.run(["rm", "-rf", folder])
    if not lat:
        print("%-6s no alerts matched" % mode)
        return
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
    print("%-6s --jobs %s, %d files, %d lines written, %d alerts: latency p50 %.1f ms, p95 %.1f ms, max %.1f ms "
          "(target: p95 <= 50 ms)" % (mode, jobs or "default", FILES, FILES * bars_per_file, len(lat), pick(0.5), pick(0.95),
                                      lat[-1]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    jobs = sys.argv[2] if len(sys.argv) > 2 else None
    run(build, "steady", 30, jobs)
    run(build, "burst", 30, jobs)


if __name__ == "__main__":
    main()
