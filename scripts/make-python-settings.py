#!/usr/bin/env python3
"""Writes python/qelvane/_settings.py from the program's table of engine settings
(`qelvane settings --format json`), so that the binding's names, defaults and ranges are the
program's. usage: make-python-settings.py QELVANE [OUT]; with --check, fails when OUT differs."""
import json
import subprocess
import sys

HEADER = '''"""The engine settings, as the program's table gives them (made by scripts/make-python-settings.py
from `qelvane settings --format json`; a test holds the two together). Each row: the Python name,
the program's `--set` name (None: the program has none), "switch" or "number", the place in the
parameter array, the default, the range and whether only whole numbers fit."""

SETTINGS = (
'''


def render(rows):
    out = [HEADER]
    for r in rows:
        out.append("    (%r, %r, %r, %d, %r, %r, %r, %r),\n" % (
            r["python"], r["name"], r["kind"], r["position"], r["default"], r["min"], r["max"], r["integral"]))
    out.append(")\n")
    return "".join(out)


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    text = subprocess.run([args[0], "settings", "--format", "json"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    rows = [json.loads(line) for line in text.splitlines() if line.strip()]
    made = render(rows)
    out = args[1] if len(args) > 1 else "python/qelvane/_settings.py"
    if "--check" in sys.argv:
        if open(out).read() != made:
            print("%s differs from the program's settings; run scripts/make-python-settings.py %s"
                  % (out, args[0]))
            return 1
        print("settings: 1 passed, 0 failed")
        return 0
    open(out, "w").write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
