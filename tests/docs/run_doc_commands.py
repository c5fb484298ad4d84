#!/usr/bin/env python3
"""Runs every `$ build/bin/qelvane …` command of the README and docs/ and holds it to what the
text shows: the exit status (an example whose output starts with "qelvane: " must fail, any other
must succeed) and each output line shown, where "…" stands for any text and a line of only "…"
ends the comparison. Examples that need a live feed or a folder the reader makes are skipped.

usage: run_doc_commands.py SOURCE_DIR BIN_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

SKIP = ("feed/", "prices/")


def examples(path):
    """(line number, command, shown output lines) of each example in a file."""
    out = []
    in_code = False
    current = None
    for n, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line.startswith("```"):
            in_code = not in_code
            if current:
                out.append(current)
                current = None
            continue
        if not in_code:
            continue
        if line.startswith("$ "):
            if current:
                out.append(current)
            cmd = line[2:]
            current = (n, cmd, []) if cmd.startswith("build/bin/qelvane ") else None
        elif current:
            current[2].append(line)
    return out


def matches(shown, actual):
    if shown.strip() in ("…", "..."):
        return True
    pattern = "^" + ".*".join(re.escape(part) for part in shown.rstrip().split("…")) + "$"
    return re.match(pattern, actual.rstrip()) is not None


def main():
    src, bindir = sys.argv[1], sys.argv[2]
    files = [os.path.join(src, "README.md")] + sorted(
        os.path.join(src, "docs", f) for f in os.listdir(os.path.join(src, "docs")) if f.endswith(".md"))
    failures = ran = 0
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "build"))
        os.symlink(bindir, os.path.join(work, "build", "bin"))
        os.symlink(os.path.join(src, "data"), os.path.join(work, "data"))
        os.makedirs(os.path.join(work, "tests"))
        os.symlink(os.path.join(src, "tests", "data"), os.path.join(work, "tests", "data"))
        for path in files:
            for n, cmd, shown in examples(path):
                if any(s in cmd for s in SKIP):
                    continue
                where = f"{os.path.relpath(path, src)}:{n}"
                ran += 1
                try:
                    p = subprocess.run(["bash", "-c", "set -o pipefail; " + cmd + " 2>&1"], cwd=work,
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
                except subprocess.TimeoutExpired:
                    print(f"{where}: timed out: {cmd}")
                    failures += 1
                    continue
                text = p.stdout.decode("utf-8", "replace").split("\n")
                want_fail = any(s.startswith("qelvane: ") for s in shown) and "| head" not in cmd
                # head closing the pipe early is no failure of the example
                code = 0 if ("| head" in cmd or "| sed" in cmd) and p.returncode == 141 else p.returncode
                if want_fail != (code != 0):
                    print(f"{where}: exit {p.returncode}: {cmd}\n  " + "\n  ".join(text[:5]))
                    failures += 1
                    continue
                for i, s in enumerate(shown):
                    if s.strip() in ("…", "..."):
                        break
                    if i >= len(text) or not matches(s, text[i]):
                        got = text[i] if i < len(text) else "(no more output)"
                        print(f"{where}: {cmd}\n  the text shows: {s}\n  the program gives: {got}")
                        failures += 1
                        break
    print(f"docs: {ran - failures} passed, {failures} failed")
    return 1 if failures or not ran else 0


if __name__ == "__main__":
    sys.exit(main())
