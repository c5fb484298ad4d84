#!/usr/bin/env python3
"""Memory of `qelvane watch` per watched file: the resident memory of the watch (its main process
and its workers together) following 2,000 price files, less that of the same watch following one,
divided by the files added. Each file is a window of the real series in tests/data with HISTORY
bars, and every file then gets one bar more, so that each engine has run live.

Usage: bench/watch_memory.py [BUILD_DIR [FILES [JOBS]]]   (default: build 2000 4)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HISTORY = 500


def rss_kib(pid):
    """Resident memory of a process and its descendants, in KiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(binary, files, jobs):
    with open(os.path.join(ROOT, "tests", "data", "eurusd_h1.csv")) as f:
        lines = f.read().splitlines()
    header, bars = lines[0], lines[1:]
    work = tempfile.mkdtemp(prefix="qelwatch_memory_")
    try:
        feed = os.path.join(work, "feed")
        os.makedirs(feed)
        for k in range(files):
            start = (k * 7) % (len(bars) - HISTORY - 2)
            with open(os.path.join(feed, "f%05d.csv" % k), "w") as f:
                f.write(header + "\n" + "\n".join(bars[start:start + HISTORY]) + "\n")
        err = open(os.path.join(work, "err"), "w+")
        proc = subprocess.Popen([binary, "watch", feed, "--bars", "200", "--jobs", str(jobs)],
                                stdout=subprocess.DEVNULL, stderr=err)
        workers = min(jobs, files) if jobs > 1 else 1
        deadline = time.time() + 600
        while time.time() < deadline:
            err.seek(0)
            if err.read().count("watching") >= workers:
                break
            time.sleep(0.2)
        for k in range(files):
            start = (k * 7) % (len(bars) - HISTORY - 2)
            with open(os.path.join(feed, "f%05d.csv" % k), "a") as f:
                f.write(bars[start + HISTORY] + "\n")
        time.sleep(3)
        rss = rss_kib(proc.pid)
        proc.terminate()
        proc.wait(timeout=60)
        return rss
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    binary = os.path.join(build, "bin", "qelvane")
    one = measure(binary, 1, jobs)
    many = measure(binary, files, jobs)
    print("watch, --jobs %d: 1 file %.1f MiB, %d files %.1f MiB: %.1f KiB per file"
          % (jobs, one / 1024, files, many / 1024, (many - one) / (files - 1)))


if __name__ == "__main__":
    main()
