"""scan(): the patterns of a price series, as `qelvane scan` finds them."""

import ctypes
import warnings

from .errors import RefusedError
from .patterns import CONFIRMED, LIST_NAMES, PENDING, POTENTIAL, PatternEngine

PRICE_COLUMNS = ("open", "high", "low", "close")


def _is_dataframe(obj):
    return type(obj).__name__ == "DataFrame" and hasattr(obj, "columns")


def _rows_of_dataframe(df):
    # A frame indexed by time must run oldest first; one wholly newest first is read in reverse,
    # as the program reads such a file.
    index = df.index
    if len(index) > 1 and _is_time_index(index) and not index.is_monotonic_increasing:
        if index.is_monotonic_decreasing and index.is_unique:
            warnings.warn("the DataFrame runs newest bar first; read in reverse", stacklevel=3)
            df = df.iloc[::-1]
        else:
            raise ValueError("the DataFrame's time index is out of order or repeats a stamp "
                             "(bars must run oldest first, or newest first throughout)")
    by_lower = {}
    for col in df.columns:
        by_lower.setdefault(str(col).lower(), col)
    missing = [c for c in PRICE_COLUMNS if c not in by_lower]
    if missing:
        raise KeyError("the DataFrame has no column %s (open, high, low and close are needed, "
                       "in any case)" % ", ".join(missing))
    cols = [df[by_lower[c]].astype(float).tolist() for c in PRICE_COLUMNS]
    return list(zip(*cols)), list(df.index)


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


def _flatten_into(row, pattern):
    """Adds a pattern's fields to row, a nested field as "key.sub" columns."""
    for key, value in pattern.items():
        if isinstance(value, dict):
            for sub, v in value.items():
                row["%s.%s" % (key, sub)] = v
        else:
            row[key] = value


def scan(bars, total_bars=1000, every_bar=False, single_precision=True, symbol=None, **settings):
    """Scans bars (oldest first) with a new pattern engine, fed as the pattern study feeds it,
    and returns the confirmed, pending and potential patterns.

    bars: a sequence of (open, high, low, close[, ...]) or a pandas DataFrame with columns
        open, high, low and close (any case).
    total_bars: scan the newest N bars, as the study's "Total Bars To Use" (0 = all). Bar numbers
        in the patterns count from the first bar scanned.
    every_bar: scan after every bar, as a live chart does, instead of once at the end.
    single_precision: round prices to single precision first, as the chart hands them to the
        study (and as `qelvane scan` does).
    symbol: added to each result as "symbol".
    settings: engine settings by name (see PatternEngine.settings), e.g. gartley=False,
        max_length=500, potential_logic=1.

    Returns a list of dicts {"symbol"?, "list", "index", "pattern"}, with "pattern" the engine's
    JSON object, in the order of `qelvane scan` (confirmed, pending, potential; each list newest
    first). For a DataFrame input it returns a DataFrame, one row per pattern: symbol (when
    given), list, index, start and end (the input's index labels of the pattern's first and last
    bar) and the pattern's fields, points flattened as "A.PBar", "A.PValue", ...
    """
    frame = _is_dataframe(bars)
    results = []
    with PatternEngine() as engine:
        # Settings first: a bad one is refused before any bar is read.
        if settings:
            engine.settings(**settings)
        rows, labels = _rows_of_dataframe(bars) if frame else (_rows_of_sequence(bars), None)
        n = len(rows)
        start = n - total_bars if total_bars and total_bars > 0 and n > total_bars else 0
        for k in range(start, n):
            o, h, l, c = _quote(rows, k, single_precision)
            j = k - start
            if j > 0:
                engine.check_for_pivot()
            try:
                engine.add_quote(o, h, l, c, j)
            except RefusedError as e:
                raise RefusedError("addQuote", e.code,
                                   "bar %d (%r, %r, %r, %r) has a NaN, infinite or too large price"
                                   % (k, o, h, l, c)) from None
            if every_bar and k + 1 < n:
                # As on a live chart, a scan that finds nothing to scan is not a failure.
                engine._lib.primaryScan(engine.handle)
                engine._lib.secondaryScan(engine.handle)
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
    if frame:
        return _to_dataframe(results, symbol is not None, labels, start)
    return results


def _to_dataframe(results, with_symbol, labels, start):
    import pandas as pd

    def label(bar):
        k = start + int(bar)
        return labels[k] if 0 <= k < len(labels) else None

    rows = []
    for r in results:
        row = {"symbol": r["symbol"]} if with_symbol else {}
        row["list"] = r["list"]
        row["index"] = r["index"]
        # The input's index labels of the first and last bar: bar numbers count from the first
        # bar scanned, not from the first row.
        row["start"] = label(r["pattern"]["PStart"])
        row["end"] = label(r["pattern"]["PEnd"])
        _flatten_into(row, r["pattern"])
        rows.append(row)
    columns = (["symbol"] if with_symbol else []) + ["list", "index", "start", "end"]
    if rows:
        columns = list(rows[0].keys())
    return pd.DataFrame(rows, columns=columns)
