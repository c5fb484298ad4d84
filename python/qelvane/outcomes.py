"""outcomes(): how the confirmed patterns played out, as `qelvane outcomes` counts them.

The program replays each series and follows its patterns (see `qelvane outcomes --help`); this
module hands it the series and reads its table and its per-pattern file, so that one definition
of an outcome serves the program and Python, and every column the program writes comes through.
"""

import collections
import json
import math
import os
import shutil
import subprocess

from . import programscan
from ._library import program_path, program_path_argument
from .patterns import program_settings

Outcomes = collections.namedtuple("Outcomes", "table patterns")


def _items(data):
    """[(symbol or None, item)] of the accepted forms of `data`."""
    if isinstance(data, dict):
        return [(str(k), v) for k, v in data.items()]
    if isinstance(data, (list, tuple)) and data and isinstance(data[0], (str, bytes, os.PathLike)):
        return [(None, p) for p in data]
    return [(None, data)]


def _write_bars(bars, path):
    # A sequence of bars has no dates: stand-in days, left out of the result.
    import datetime

    day = datetime.date(2000, 1, 1)
    with open(path, "w") as f:
        f.write("Date,Open,High,Low,Close\n")
        for k, bar in enumerate(bars):
            if len(bar) < 4:
                raise ValueError("bar %d has %d values; (open, high, low, close) are needed"
                                 % (k, len(bar)))
            f.write("%s,%r,%r,%r,%r\n" % ((day + datetime.timedelta(days=k)).isoformat(),
                                         float(bar[0]), float(bar[1]), float(bar[2]),
                                         float(bar[3])))


def outcomes(data, total_bars=0, timeout_factor=3.0, timeout_bars=None, by_symbol=False,
             single_precision=True, **settings):
    """How the confirmed patterns of one or more series played out, as `qelvane outcomes`
    counts them.

    data: a price file's path, a pandas DataFrame (columns open, high, low, close in any case;
        its index labels become the dates), a sequence of (open, high, low, close) bars, or a
        list of paths or a dict {symbol: any of those} for a watch-list.
    total_bars: replay the newest N bars of each series (0 = all).
    timeout_factor / timeout_bars: the time-out, K x span or a fixed number of bars.
    by_symbol: table rows per symbol as well, before the rows of all.
    settings: engine settings by name, as for scan().

    Returns Outcomes(table, patterns), two DataFrames with the program's columns: `table` one row
    per pattern type and direction plus a total row (`qelvane outcomes --json`, rates as
    fractions with their 95 % Wilson interval); `patterns` one row per counted pattern (the file
    of `--patterns`), with its outcome, dates and fields. A sequence of bars has no dates.
    """
    import pandas as pd

    if not single_precision:
        raise ValueError("the program replays single-precision prices, as the chart hands them "
                         "to the study")
    if not isinstance(timeout_factor, (int, float)) or isinstance(timeout_factor, bool) or \
            not math.isfinite(timeout_factor) or not 0.01 <= timeout_factor <= 1000:
        raise ValueError("timeout_factor takes a number from 0.01 to 1000, not %r"
                         % (timeout_factor,))
    if int(total_bars) < 0 or int(total_bars) > programscan.ALL_BARS:
        raise ValueError("total_bars must be 0 (all) to %d, not %r"
                         % (programscan.ALL_BARS, total_bars))
    if timeout_bars is not None and not 1 <= int(timeout_bars) <= programscan.ALL_BARS:
        raise ValueError("timeout_bars takes a whole number from 1 to %d, not %r"
                         % (programscan.ALL_BARS, timeout_bars))
    # The settings first: an option of several values just before "--" takes what follows.
    args = [program_path(), "outcomes"] + program_settings(settings)
    args += ["--json", "--jobs", "1", "--bars", str(int(total_bars))]
    if timeout_bars is not None:
        args += ["--timeout-bars", str(int(timeout_bars))]
    else:
        args += ["--timeout-factor", repr(float(timeout_factor))]
    if by_symbol:
        args += ["--by", "symbol"]
    with programscan.TempFolder() as folder:
        paths, symbols, relabels = [], {}, {}
        for k, (name, item) in enumerate(_items(data)):
            if isinstance(item, (str, bytes, os.PathLike)) and name is None:
                paths.append(os.fsdecode(item))
                continue
            # Named by position: a symbol is not a safe file name.
            stem = "series%d" % k
            path = os.path.join(folder, stem + ".csv")
            if isinstance(item, (str, bytes, os.PathLike)):
                shutil.copyfile(os.fsdecode(item), path)
            elif type(item).__name__ == "DataFrame":
                path, relabels[stem] = programscan.frame_file(item, folder, stem + ".csv")
            else:
                _write_bars(item, path)
                relabels[stem] = lambda text: None
            symbols[stem] = "" if name is None else name
            paths.append(path)
        rows_file = os.path.join(folder, "patterns.csv")
        done = subprocess.run(args + ["--patterns", rows_file, "--"] +
                              [program_path_argument(p) for p in paths],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        err = done.stderr.decode("utf-8", "replace").strip()
        if done.returncode != 0:
            raise ValueError(err or "qelvane outcomes failed with %d" % done.returncode)
        groups = json.loads(done.stdout.decode("utf-8"))["groups"]
        patterns = pd.read_csv(rows_file, dtype=str, keep_default_na=False) \
            if os.path.getsize(rows_file) else pd.DataFrame()
    table = pd.DataFrame(groups, columns=list(groups[0]) if groups else None)
    table["symbol"] = table["symbol"].map(lambda s: symbols.get(s, s) if s else "")
    return Outcomes(table, _typed(patterns, symbols, relabels))


def _typed(patterns, symbols, relabels):
    """The per-pattern file's columns as numbers where they are numbers, the symbols and dates of
    the series handed over as given."""
    import pandas as pd

    if not len(patterns.columns):
        return patterns
    stems = patterns["symbol"].tolist()
    for name in patterns.columns:
        col = patterns[name]
        if name.endswith("_date"):
            patterns[name] = [relabels[s](v) if s in relabels else v for s, v in zip(stems, col)]
            continue
        if name in ("symbol", "pattern", "direction", "outcome", "type", "status") or not len(col):
            continue
        if col.isin(["true", "false", "yes", "no"]).all():
            patterns[name] = col.isin(["true", "yes"])
            continue
        numbers = pd.to_numeric(col.replace("", float("nan")), errors="coerce")
        if numbers.notna().sum() == (col != "").sum():
            patterns[name] = numbers
    patterns["symbol"] = [symbols.get(s, s) for s in stems]
    return patterns
