"""Scans through the qelvane program: a batch of price files is scanned by one run of
`qelvane scan`, in native code from the first bar to the last record, and its JSON Lines records
become the rows of the binding's DataFrames. One definition of a pattern's record serves the
program and Python."""

import collections
import json
import operator
import os
import re
import shutil
import signal
import subprocess
import tempfile

from ._library import program_path, program_path_argument
from .patterns import program_settings

# Most bars the program's --bars takes: "all of them".
ALL_BARS = 100000000


class WorkerDied(RuntimeError):
    """The scanning program was killed (a signal, the machine out of memory) before it ended."""


class _Unmatched(RuntimeError):
    """A record of a run names none of its files (a name the program spells otherwise)."""


def stem_of(path):
    """The symbol the program gives a file: its name without the last extension."""
    name = re.split(r"[/\\]", path)[-1]
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


TIMEFRAMES = ("5m", "15m", "30m", "1h", "4h", "1d", "1w")


def timeframe_arguments(timeframe, several=True):
    """["--timeframe", "4h"] for "4h" (or "1h,4h", or a list of them where several may be); []
    for None."""
    if timeframe is None:
        return []
    names = timeframe.split(",") if isinstance(timeframe, str) else list(timeframe)
    bad = [n for n in names if n not in TIMEFRAMES]
    if bad or not names or (len(names) > 1 and not several):
        raise ValueError("timeframe takes %s of %s, not %r" % (
            "one or more" if several else "one", ", ".join(TIMEFRAMES), timeframe))
    return ["--timeframe", ",".join(names)]


def scan_arguments(total_bars=1000, every_bar=False, settings=None, timeframe=None):
    """The program's scan options for the binding's arguments; the settings are checked here, so
    a bad one raises before any work."""
    bars = int(total_bars or 0)
    if bars < 0:
        raise ValueError("total_bars must be 0 (all) or more, not %r" % (total_bars,))
    if bars > ALL_BARS:
        raise ValueError("total_bars must be at most %d, not %r" % (ALL_BARS, total_bars))
    # The settings first: an option of several values just before "--" takes what follows.
    args = ["scan"] + program_settings(settings or {}) + ["--every-bar"] * bool(every_bar)
    args += timeframe_arguments(timeframe)
    return args + ["--format", "jsonl", "--jobs", "1", "--bars", str(bars or ALL_BARS)]


class _Run:
    """One run of the program over some files, its output going to files of its own (a pipe
    would stall it while the output of the run before is being read)."""

    def __init__(self, paths, options, folder):
        self.paths = [program_path_argument(p) for p in paths]
        fd, self.out = tempfile.mkstemp(dir=folder, suffix=".out")
        fe, self.err = tempfile.mkstemp(dir=folder, suffix=".err")
        try:
            self.proc = subprocess.Popen([program_path()] + list(options) + ["--"] + self.paths,
                                         stdin=subprocess.DEVNULL, stdout=fd, stderr=fe)
        finally:
            os.close(fd)
            os.close(fe)

    def finish(self):
        """(code, out, err) once the program has ended."""
        code = self.proc.wait()
        try:
            with open(self.out, "rb") as f:
                out = f.read()
            with open(self.err, "rb") as f:
                err = f.read().decode("utf-8", "replace")
        finally:
            os.unlink(self.out)
            os.unlink(self.err)
        return code, out, err

    def results(self):
        return _parse(self.paths, *self.finish())


def _parse(paths, code, out, err):
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = "signal %d" % -code
        raise WorkerDied("the scanning program was killed by %s" % name)
    if code not in (0, 1):
        raise ValueError(err.strip() or "qelvane scan failed with %d" % code)
    results = [[] for _ in paths]
    # Each file's records come out together, in the order of the files.
    k = 0
    stems = [stem_of(p) for p in paths]
    for line in out.splitlines():
        if not line.strip():
            continue
        record = json.loads(line)
        if len(paths) > 1:
            while k < len(paths) and stems[k] != record.get("symbol"):
                k += 1
            if k == len(paths):
                raise _Unmatched(record.get("symbol"))
        results[k].append(record)
    messages = [[] for _ in paths]
    for line in err.splitlines():
        for j, p in enumerate(paths):
            if line.startswith("qelvane: %s:" % p):
                messages[j].append(line[len("qelvane: "):])
                break
        else:
            if line.strip() and code != 0:
                # Not about one file: every file of the run shares it.
                for m in messages:
                    m.append(line)
    return [(recs, "; ".join(m) if m else None) for recs, m in zip(results, messages)]


def run_scan(paths, options, folder):
    """Scans the files in one run of the program. Returns, per path, (records, error): the
    program's records of the file in its order and the program's message for it (None when
    none). Raises WorkerDied when the program was killed, ValueError when it refused the options."""
    return _Run(paths, options, folder).results() if paths else []


def batches_of(indexed, size):
    """Consecutive batches of at most `size` (k, path) pairs, with no file name twice in a run (the
    program names each file's records by its stem)."""
    out, run, seen = [], [], set()
    for k, path in indexed:
        stem = stem_of(path)
        if len(run) >= size or stem in seen:
            out.append(run)
            run, seen = [], set()
        run.append((k, path))
        seen.add(stem)
    if run:
        out.append(run)
    return out


def scan_batches(batches, options, folder, jobs=1):
    """For batches of (k, path) pairs, in order, each batch one run of the program: yields each
    batch's [(k, records, error)] while up to `jobs` runs of the next batches scan, so that
    reading records takes no time from the scans. When the program dies on a batch, each of its
    files is scanned once more on its own; one that kills it again is an error."""
    running = collections.deque()
    following = iter(batches)

    def start():
        batch = next(following, None)
        if batch is not None:
            running.append((batch, _Run([p for _, p in batch], options, folder)))

    try:
        for _ in range(max(1, jobs)):
            start()
        while running:
            batch, run = running.popleft()
            paths, done = run.paths, run.finish()
            start()
            try:
                results = _parse(paths, *done)
            except (WorkerDied, _Unmatched):
                # File by file, where every record is the file's.
                results = []
                for _, p in batch:
                    try:
                        results += run_scan([p], options, folder)
                    except WorkerDied as again:
                        results.append(([], "%s, twice" % again))
            yield [(k, recs, error) for (k, _), (recs, error) in zip(batch, results)]
    finally:
        # Left early (an error, or the caller stopped): no run outlives the call.
        for _, run in running:
            run.proc.kill()
            run.finish()


# ---------------------------------------------------------------- DataFrames as price files

def frame_file(df, folder, name):
    """Writes a DataFrame of bars (columns open, high, low, close in any case, optional volume;
    any index) as a price file the program reads, and returns (path, relabel): relabel turns a
    date the program prints back into the frame's index label, or is None when the index is the
    bars' time stamps."""
    import numpy as np
    import pandas as pd

    from .scanning import frame_in_order, price_columns

    df = frame_in_order(df)
    cols = price_columns(df)
    names = ["open", "high", "low", "close"] + (["volume"] if "volume" in cols else [])
    values = [df[cols[c]].astype(float).tolist() for c in names]
    index = df.index
    if isinstance(index, pd.PeriodIndex):
        index = index.to_timestamp()
    relabel = None
    if isinstance(index, pd.DatetimeIndex):
        stamps = index.tz_convert("UTC").tz_localize(None) if index.tz is not None else index
        daily = bool(len(stamps)) and bool((stamps == stamps.normalize()).all())
        stamps = np.datetime_as_string(stamps.values.astype("datetime64[s]"),
                                       unit="D" if daily else "s").tolist()
        if not daily:
            stamps = [s.replace("T", " ") for s in stamps]
    else:
        # Stand-in days; the program's dates are mapped back to the frame's labels.
        base = np.datetime64("2000-01-01")
        stamps = np.datetime_as_string(base + np.arange(len(df)), unit="D").tolist()
        labels = list(index)

        def relabel(text):
            try:
                days = int((np.datetime64(text, "D") - base) / np.timedelta64(1, "D"))
            except (TypeError, ValueError):
                return None
            return labels[days] if 0 <= days < len(labels) else None
    # repr of each float: the file holds the frame's values exactly.
    line = "%s" + ",%r" * len(names) + "\n"
    text = "Date,Open,High,Low,Close%s\n" % (",Volume" if len(names) > 4 else "")
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text + "".join([line % row for row in zip(stamps, *values)]))
    return path, relabel


def frame_message(error, path):
    """The program's message about the file a frame was written to, naming the frame's row."""
    path = program_path_argument(path)
    error = re.sub(re.escape(path) + r":(\d+):",
                   lambda m: "row %d of the DataFrame:" % (int(m.group(1)) - 2), error)
    return error.replace(path + ":", "the DataFrame:")


class TempFolder:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="qelvane-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


# ---------------------------------------------------------------- records as rows

POINT_ORDER = "XABCDEF"


def _shape(d):
    return tuple((k, _shape(v) if type(v) is dict else None) for k, v in d.items())


_SHAPES = {}


def shape_of(record):
    """The nesting of a record's keys, which alone decides its columns. Records of one outline
    (their keys, and the keys of their objects) share the nesting below it, as the program
    writes them."""
    outline = tuple((k, tuple(v) if type(v) is dict else None) for k, v in record.items())
    shape = _SHAPES.get(outline)
    if shape is None:
        shape = _SHAPES[outline] = _shape(record)
    return shape


def _paths(shapes, prefix, sep, base=(), order=None):
    """(column name, path of keys) of every leaf of records of these shapes, in the order the
    keys first appear (the points in `order`); a nested object's keys as prefix + key + sep +
    inner key, the points' as "X_date"."""
    seen = {}
    for shape in shapes:
        for k, _ in shape:
            seen.setdefault(k, len(seen))
    keys = list(seen)
    if order:
        keys.sort(key=lambda k: (order.index(k) if k in order else len(order), seen[k]))
    out = []
    for k in keys:
        inner = [s for shape in shapes for key, s in shape if key == k and s is not None]
        if inner:
            nested = k == "points"
            out += _paths(inner, "" if nested else prefix + k + sep, "_" if nested else sep,
                          base + (k,), POINT_ORDER if nested else None)
        else:
            out.append((prefix + k, base + (k,)))
    return out


def _layout(shapes, lead=()):
    """(column name, path) of records of these shapes: the lead columns, the record's own
    fields, then the engine's; an engine field whose name the record uses as "pattern.NAME"."""
    shapes = list(dict.fromkeys(shapes))
    own = _paths([tuple(x for x in s if x[0] != "pattern") for s in shapes], "", "_")
    engine = _paths([dict(s).get("pattern") or () for s in shapes], "", ".", ("pattern",))
    taken = {name for name, _ in own}
    layout = own + [("pattern." + n if n in taken else n, path) for n, path in engine]
    first = {name: path for name, path in layout}
    return [(n, first.get(n, (n,))) for n in lead] + [x for x in layout if x[0] not in lead]


def columns_of(shapes, lead=()):
    """The columns of records_frame for records of these shapes, in its order: whatever shapes
    a part of the records holds, the columns of all of them come out in one order."""
    return [name for name, _ in _layout(shapes, lead)]


def _getter(path, shape):
    """A function of a record giving the value at path, or None where records of this shape
    have none."""
    for k in path:
        inner = dict(shape or ()).get(k, ())
        if inner == ():
            return lambda r: None
        shape = inner
    first, rest = path[0], path[1:]
    if not rest:
        return operator.itemgetter(first)
    if len(rest) == 1:
        second = rest[0]
        return lambda r: r[first][second]
    second, third = rest[0], rest[1]
    return lambda r: r[first][second][third]


def records_frame(records, lead=(), shapes=None):
    """The program's records as a DataFrame (shapes: each record's shape_of, when known), one
    row per record: the lead columns, then the
    record's own fields by name, nested ones as "outer_inner" (the points' fields as "X_date",
    "X_price", "X_bar"), then the engine's own fields as "PType", "D.PValue", ...; an engine
    field whose name the record already uses goes under "pattern.NAME". Dates are datetime64
    (or the labels a record already holds)."""
    import pandas as pd

    if shapes is None:
        shapes = [shape_of(r) for r in records]
    layout = _layout(shapes, lead)
    getters = {}
    rows = []
    for r, s in zip(records, shapes):
        row = getters.get(s)
        if row is None:
            row = getters[s] = [_getter(path, s) for _, path in layout]
        rows.append(tuple([g(r) for g in row]))
    columns = [name for name, _ in layout]
    frame = pd.DataFrame.from_records(rows, columns=columns) if rows else \
        pd.DataFrame(columns=columns)
    for name in columns:
        if is_time_column(name) and frame[name].dtype == object:
            frame[name] = _times(frame[name])
    return frame


def is_time_column(name):
    return name in ("start", "end", "date", "time") or name.endswith("_date")


def relabeled(record, relabel):
    """The record with each date mapped through relabel (a frame's own index labels)."""
    def walk(value, key):
        if isinstance(value, dict):
            return {k: v if k == "pattern" and key is None else walk(v, k) for k, v in value.items()}
        return relabel(value) if isinstance(value, str) and is_time_column(key) else value
    return walk(record, None)


_ISO = re.compile(r"\d{4}-\d\d-\d\d([ T]\d\d:\d\d(:\d\d(\.\d+)?)?)?$")


def _times(column):
    """The program's dates as datetime64; a frame's own labels (relabeled) stay as they are."""
    import numpy as np
    import pandas as pd

    values = column.tolist()
    dates = [type(v) is str and _ISO.match(v) is not None for v in values]
    missing = [v is None or (type(v) is float and v != v) for v in values]
    if all(d or m for d, m in zip(dates, missing)):
        # ISO dates and date-times, which numpy reads in C.
        return pd.Series(np.array([v if d else "NaT" for v, d in zip(values, dates)],
                                  dtype="datetime64[ns]"), index=column.index)
    return pd.Series([np.datetime64(v, "ns") if d else v for v, d in zip(values, dates)],
                     index=column.index, dtype=object)


def concat_frames(parts, columns):
    """The parts one under another, in the given columns."""
    import pandas as pd

    parts = [p for p in parts if len(p)]
    if not parts:
        return pd.DataFrame(columns=columns)
    return pd.concat(parts, ignore_index=True, sort=False).reindex(columns=columns)
