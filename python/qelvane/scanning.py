"""scan(): the patterns of a price series, as `qelvane scan` finds them."""

import ctypes
import os
import warnings

from . import programscan

from .errors import RefusedError
from .patterns import CONFIRMED, LIST_NAMES, PENDING, POTENTIAL, PatternEngine

PRICE_COLUMNS = ("open", "high", "low", "close")


def _is_dataframe(obj):
    return type(obj).__name__ == "DataFrame" and hasattr(obj, "columns")


def frame_in_order(df):
    """The frame oldest bar first: a frame indexed by time must run oldest first; one wholly
    newest first is read in reverse, as the program reads such a file."""
    index = df.index
    if len(index) > 1 and _is_time_index(index) and not index.is_monotonic_increasing:
        if index.is_monotonic_decreasing and index.is_unique:
            warnings.warn("the DataFrame runs newest bar first; read in reverse", stacklevel=4)
            return df.iloc[::-1]
        raise ValueError("the DataFrame's time index is out of order or repeats a stamp "
                         "(bars must run oldest first, or newest first throughout)")
    return df


def price_columns(df):
    """{"open": column, ...} of the frame's price columns (any case), "volume" when it has one."""
    by_lower = {}
    for col in df.columns:
        by_lower.setdefault(str(col).lower(), col)
    missing = [c for c in PRICE_COLUMNS if c not in by_lower]
    if missing:
        raise KeyError("the DataFrame has no column %s (open, high, low and close are needed, "
                       "in any case)" % ", ".join(missing))
    return {c: by_lower[c] for c in PRICE_COLUMNS + ("volume",) if c in by_lower}


def _is_time_index(index):
    return str(getattr(index, "dtype", "")).startswith("datetime") or \
        type(index).__name__ in ("DatetimeIndex", "PeriodIndex")


def _rows_of_sequence(bars):
    rows = []
    for k, bar in enumerate(bars):
        if len(bar) < 4:
            raise ValueError("bar %d has %d values; (open, high, low, close) are needed"
                             % (k, len(bar)))
        rows.append((float(bar[0]), float(bar[1]), float(bar[2]), float(bar[3])))
    return rows


def _single(x):
    return ctypes.c_float(x).value


def _quote(rows, k, single_precision):
    """Row k's open, high, low and close, rounded to floats as the study's bars are when asked."""
    o, h, l, c = rows[k]
    if single_precision:
        return _single(o), _single(h), _single(l), _single(c)
    return o, h, l, c


def scan(bars, total_bars=1000, every_bar=False, single_precision=True, symbol=None,
         timeframe=None, **settings):
    """The confirmed, pending and potential patterns of a price series, as `qelvane scan` finds
    them.

    bars: a sequence of (open, high, low, close[, ...]), oldest first; or a pandas DataFrame with
        columns open, high, low and close (any case; volume optional), indexed by the bars' time
        stamps or by anything else; or a price file's path.
    total_bars: scan the newest N bars, as the study's "Total Bars To Use" (0 = all). Bar numbers
        in the engine's fields count from the first bar scanned.
    every_bar: scan after every bar, as a live chart does, instead of once at the end.
    single_precision: round prices to single precision first, as the chart hands them to the
        study (and as `qelvane scan` does); a sequence only.
    symbol: added to each result as "symbol".
    timeframe: resample the bars first, as the program's --timeframe: "5m", "15m", "30m", "1h",
        "4h", "1d" or "1w"; several ("1h,4h" or a list) give one set of rows per timeframe, with
        the "timeframe" column. A DataFrame or a path only.
    settings: engine settings by name (see PatternEngine.settings), e.g. gartley=False,
        max_length=500, potential_logic=1, deep_crab="no". Checked before any bar is read.

    A sequence is fed to an engine of this process bar by bar, and the result is a list of
    dicts {"symbol"?, "list", "index", "pattern"}, with "pattern" the engine's JSON object, in the
    order of `qelvane scan` (confirmed, pending, potential; each list newest first).

    A DataFrame or a path is scanned by the program, and the result is a DataFrame of the
    program's records, one row per pattern (see scan_many for the columns): the type's name and
    the direction as text beside the engine's codes, the completion point, status and
    bars_since, each point's time as datetime64 (for a frame not indexed by time, its index
    labels). Without pandas, a path gives the list of the program's records.
    """
    if _is_dataframe(bars) or isinstance(bars, (str, bytes, os.PathLike)):
        if not single_precision:
            raise ValueError("the program scans single-precision prices, as the chart hands them "
                             "to the study; pass the bars as a sequence for single_precision=False")
        return _scan_by_program(bars, total_bars, every_bar, symbol, timeframe, settings)
    if timeframe is not None:
        raise ValueError("bars without time stamps cannot be resampled; pass a DataFrame indexed "
                         "by time, or a path, for timeframe=")
    results = []
    with PatternEngine() as engine:
        # Settings first: a bad one is refused before any bar is read.
        if settings:
            engine.settings(**settings)
        rows = _rows_of_sequence(bars)
        n = len(rows)
        start = n - total_bars if total_bars and total_bars > 0 and n > total_bars else 0
        for k in range(start, n):
            o, h, l, c = _quote(rows, k, single_precision)
            try:
                engine.feed(o, h, l, c, k - start, scan=every_bar and k + 1 < n)
            except RefusedError as e:
                raise RefusedError("addQuote", e.code,
                                   "bar %d (%r, %r, %r, %r) has a NaN, infinite or too large price"
                                   % (k, o, h, l, c)) from None
        if n > start:
            engine.primary_scan()
            try:
                engine.secondary_scan()
            except RefusedError:
                pass  # no partial patterns: nothing pending or potential
        for code in (CONFIRMED, PENDING, POTENTIAL):
            for idx in range(engine.count(code)):
                record = {"symbol": symbol} if symbol is not None else {}
                record.update({"list": LIST_NAMES[code], "index": idx,
                               "pattern": engine.pattern(code, idx)})
                results.append(record)
    return results


def _scan_by_program(item, total_bars, every_bar, symbol, timeframe, settings):
    options = programscan.scan_arguments(total_bars, every_bar, settings, timeframe)
    with programscan.TempFolder() as folder:
        if _is_dataframe(item):
            path, relabel = programscan.frame_file(item, folder, "series.csv")
        else:
            path, relabel = os.fsdecode(item), None
        [(records, error)] = programscan.run_scan([path], options, folder)
    if error and not records:
        raise ValueError(programscan.frame_message(error, path) if _is_dataframe(item) else error)
    if error:
        warnings.warn(error, stacklevel=3)
    if symbol is not None:
        records = [dict(r, symbol=symbol) for r in records]
    if relabel:
        records = [programscan.relabeled(r, relabel) for r in records]
    try:
        import pandas  # noqa: F401
    except ImportError:
        return records
    if symbol is None and _is_dataframe(item):
        records = [{k: v for k, v in r.items() if k != "symbol"} for r in records]
        return programscan.records_frame(records, ("list", "index"))
    return programscan.records_frame(records, ("symbol", "list", "index"))
