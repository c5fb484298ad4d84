"""Price files and study values through the qelvane program, so that Python reads a file exactly
as every subcommand does: one reader for both."""

import collections
import csv
import datetime
import io
import os
import subprocess
import warnings

from ._library import program_path, program_path_argument
from .programscan import timeframe_arguments

Bar = collections.namedtuple("Bar", "time open high low close volume")


class CsvError(ValueError):
    """A price file the reader refuses: `path`, `line` (0 when the file itself is at fault) and
    `reason`, as the program reports them."""

    def __init__(self, path, line, reason):
        self.path = path
        self.line = line
        self.reason = reason
        super().__init__("%s, line %d: %s" % (path, line, reason))


def _run_values(path, studies=(), inputs=None, adjusted=False, date_format=None, timeframe=None,
                several=False):
    path = os.fsdecode(path)
    args = [program_path(), "values"]
    for s in studies:
        args += ["--study", s]
    for key, value in (inputs or {}).items():
        args += ["--input", "%s=%s" % (key, _input_text(value))]
    if adjusted:
        args.append("--adjusted")
    if date_format:
        args += ["--date-format", date_format]
    args += timeframe_arguments(timeframe, several)
    # After "--" a path is a path, even one that starts with a dash.
    args += ["--", program_path_argument(path)]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = done.stderr.decode("utf-8", "replace")
    prefix = "qelvane: %s:" % program_path_argument(path)
    for line in err.splitlines():
        if line.startswith(prefix):
            head, _, reason = line[len(prefix):].partition(": ")
            if head.isdigit() and done.returncode != 0:
                raise CsvError(path, int(head), reason)
        if done.returncode == 0 and line.startswith("qelvane: "):
            warnings.warn(line[len("qelvane: "):], stacklevel=3)
    if done.returncode != 0:
        raise ValueError(err.strip() or "qelvane values failed with %d" % done.returncode)
    return done.stdout.decode("utf-8")


def _input_text(value):
    if value is True:
        return "Yes"
    if value is False:
        return "No"
    return str(value)


def _stamp(text):
    return datetime.datetime.fromisoformat(text) if " " in text else \
        datetime.datetime.combine(datetime.date.fromisoformat(text), datetime.time())


def read_bars(path, adjusted=False, date_format=None, timeframe=None):
    """Reads a price file as the program does (header names in any case and order with the usual
    aliases, comma, semicolon or tab, the date forms of `qelvane scan --help`, newest-first files
    in reverse) into a list of Bar(time, open, high, low, close, volume), oldest first.

    adjusted: scale open, high and low by Adj Close / Close and take Adj Close as the close.
    date_format: strptime-style form of the stamps, e.g. "%m/%d/%Y".
    timeframe: resample to one of "5m", "15m", "30m", "1h", "4h", "1d", "1w" first, as the
        program's --timeframe does (UTC; the newest bar may be forming).
    Raises CsvError naming the line and the field."""
    text = _run_values(path, adjusted=adjusted, date_format=date_format, timeframe=timeframe)
    rows = csv.reader(io.StringIO(text))
    header = next(rows)
    volume = len(header) > 5
    return [Bar(_stamp(r[0]), float(r[1]), float(r[2]), float(r[3]), float(r[4]),
                float(r[5]) if volume else 0.0) for r in rows]


def read_csv(path, adjusted=False, date_format=None, timeframe=None):
    """Reads a price file (see read_bars) into a list of (open, high, low, close) tuples, oldest
    first, ready for scan()."""
    return [(b.open, b.high, b.low, b.close)
            for b in read_bars(path, adjusted, date_format, timeframe)]


def values(path, studies, inputs=None, adjusted=False, date_format=None, timeframe=None):
    """Every output line of the chosen studies per bar, as `qelvane values` computes them through
    the study plug-in: a pandas DataFrame indexed by the bars' time stamps with Open, High, Low,
    Close (and Volume), then one column per line as the study names it; NaN before the bar the
    chart draws a study from.

    studies: study names, e.g. ["Zorvin Bands", "KRI"] (a single name is taken as one study).
    inputs: {"[STUDY.]NAME or N": value}, e.g. {"Dorn RSI.RSI Period": 21}; a key without STUDY
        is the first study's.
    timeframe: resample first, as read_bars; several ("1h,4h") give one set of rows per
        timeframe, with a "timeframe" column first."""
    import pandas as pd

    if isinstance(studies, str):
        studies = [studies]
    text = _run_values(path, studies, inputs, adjusted, date_format, timeframe, several=True)
    frame = pd.read_csv(io.StringIO(text), float_precision="round_trip")
    frame["Date"] = pd.to_datetime(frame["Date"])
    return frame.set_index("Date")
