#!/usr/bin/env python3
"""Writes a universe of price files for timing market-wide scans: windows of BARS bars cut from
the bundled series, each at several price scales, as separate symbols.

    scripts/make-universe.py OUT_DIR [--bars 2000] [--step 1000 | --files N]

--files N writes N files, the windows placed as far apart as gives that many. Same files on
every run; prints how many it wrote."""

import argparse
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = [os.path.join(HERE, "..", "tests", "data", name)
           for name in ("spx_daily.csv", "eurusd_h1.csv", "btcusd_h4.csv")]
SCALES = (0.01, 0.1, 0.5, 1, 2, 5, 10, 50)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--bars", type=int, default=2000)
    ap.add_argument("--step", type=int, default=1000)
    ap.add_argument("--files", type=int, default=0)
    a = ap.parse_args()
    if a.bars < 1 or a.step < 1 or a.files < 0:
        ap.error("--bars and --step take a positive number, --files zero or more")
    series = []
    for src in SOURCES:
        with open(src) as f:
            header, *rows = [line.rstrip("\n") for line in f if line.strip()]
        series.append((src, header, rows))
    if a.files:
        def count(step):
            return len(SCALES) * sum(max(0, (len(r) - a.bars) // step + 1) for _, _, r in series)
        a.step = next((s for s in range(a.bars, 0, -1) if count(s) >= a.files), 0)
        if not a.step:
            ap.error("the bundled series give at most %d files of %d bars" % (count(1), a.bars))
    os.makedirs(a.out, exist_ok=True)
    written = 0
    for src, header, rows in series:
        stem = os.path.splitext(os.path.basename(src))[0]
        for start in range(0, len(rows) - a.bars + 1, a.step):
            window = [r.split(",") for r in rows[start:start + a.bars]]
            for scale in SCALES:
                if a.files and written == a.files:
                    break
                name = "%s_%05d_x%s.csv" % (stem, start, str(scale).replace(".", "p"))
                with open(os.path.join(a.out, name), "w") as out:
                    out.write(header + "\n")
                    for r in window:
                        prices = ["%.10g" % (float(v) * scale) for v in r[1:5]]
                        out.write(",".join([r[0]] + prices + r[5:6]) + "\n")
                written += 1
    print(written)


if __name__ == "__main__":
    main()
