"""outcomes(): how the confirmed patterns played out, as `qelvane outcomes` counts them.

Each series is replayed bar by bar as a live chart feeds the pattern study (checkForPivot when
j > 0, addQuote, primaryScan, secondaryScan, single-precision prices). A confirmed pattern counts
from the first bar j it stands in the confirmed list with Active set, with D, stop, T1 and T2 as
they stood then, and is followed from bar j + 1 on the bars' highs and lows only:

- outcome: the first of T1 and the stop; a bar reaching both counts as the stop ("ambiguous");
- T2: reached before the stop;
- time-out: neither within timeout_factor x span bars (span = |PEnd - PStart|), or timeout_bars;
- open: the data ends first; open patterns are listed but left out of the rates;
- the completion point (D, E for a Shark, F for a 5-0) at the file's price for its bar;
  risk = |completion - stop|, MFE and MAE from the completion price in units of that risk;
- R for two entries: r_completion at the completion price, r_seen at the close of bar j (risk
  from that close to the stop; NaN when not positive): (T1 - entry) x direction / risk when T1
  comes first, -1 for the stop, else (last close followed - entry) x direction / risk.
"""

import collections
import math
import os

from .patterns import CONFIRMED, FLAT_FIELDS, PatternEngine
from .scanning import _quote, _single

Z95 = 1.959963984540054

# Table order of the pattern types and the names the program prints.
TYPE_ORDER = (1, 10, 2, 3, 33, 4, 44, 5, 6, 7, 8)
TYPE_NAMES = {1: "ABCD", 10: "ABCD Ext", 2: "Butterfly", 3: "Crab", 33: "Deep Crab", 4: "Gartley",
              44: "Gartley 886", 5: "Bat", 6: "Alt Bat", 7: "Shark", 8: "5-0"}

GROUP_COLUMNS = (
    "symbol", "pattern", "type", "direction", "count", "t1", "t2", "stop", "timeout", "ambiguous",
    "open", "hidden_later", "first_seen_hidden", "t1_rate", "t1_lo", "t1_hi", "t2_rate", "t2_lo",
    "t2_hi", "stop_rate", "stop_lo", "stop_hi", "timeout_rate", "timeout_lo", "timeout_hi",
    "median_bars_t1", "median_bars_stop", "mean_mfe", "mean_mae", "mean_r_completion",
    "r_completion_lo", "r_completion_hi", "seen_count", "mean_r_seen", "r_seen_lo", "r_seen_hi")

PATTERN_COLUMNS = (
    ("symbol", "type", "direction", "outcome", "ambiguous", "t2_reached", "seen_bar",
     "seen_date", "start_date", "end_date", "completion_point", "completion_date",
     "completion_price", "stop", "T1", "T2", "entry", "risk", "r_completion", "seen_risk", "r_seen",
     "bars_to_t1", "bars_to_t2", "bars_to_stop", "bars_followed", "mfe", "mae", "hidden_later")
    + tuple("pattern." + f for f in FLAT_FIELDS))

Outcomes = collections.namedtuple("Outcomes", "table patterns")

NAN = float("nan")


def timeout_limit(span, timeout_factor=3.0, timeout_bars=None):
    """Bars a pattern of this span is followed before it times out (at least 1)."""
    if timeout_bars:
        return int(timeout_bars)
    bars = math.ceil(timeout_factor * abs(span))
    return max(1, int(bars)) if bars == bars else 1


class Follower:
    """Follows one pattern bar by bar from the bar after it was seen (direction 1 bullish); d is
    the completion price, which risk and excursions are measured from."""

    def __init__(self, direction, entry, d, stop, t1, t2, limit):
        self.dir = -1 if direction < 0 else 1
        self.entry, self.stop, self.t1, self.t2 = d, stop, t1, t2
        self.last_close = NAN
        self.limit = max(1, int(limit))
        self.bars = 0
        self.done = False
        self.up = self.down = 0.0
        self.risk = abs(d - stop)
        self.outcome = "open"
        self.ambiguous = False
        self.t2_reached = False
        self.bars_to_t1 = self.bars_to_t2 = self.bars_to_stop = None
        self.bars_followed = 0
        self.mfe = self.mae = NAN

    def step(self, high, low, close=NAN):
        """The next bar; False once nothing more is to be learnt."""
        if self.done:
            return False
        if self.outcome == "open":
            self.last_close = close
        self.bars += 1
        n = self.bars
        bull = self.dir > 0
        stop = low <= self.stop if bull else high >= self.stop
        t1 = high >= self.t1 if bull else low <= self.t1
        t2 = high >= self.t2 if bull else low <= self.t2
        if self.outcome == "open":
            self.bars_followed = n
            self.up = max(self.up, high - self.entry if bull else self.entry - low)
            self.down = max(self.down, self.entry - low if bull else high - self.entry)
            usable = self.risk > 0 and math.isfinite(self.risk)
            self.mfe = self.up / self.risk if usable else NAN
            self.mae = self.down / self.risk if usable else NAN
            if stop:
                self.outcome, self.bars_to_stop, self.ambiguous, self.done = "stop", n, t1, True
            elif t1:
                self.outcome, self.bars_to_t1 = "T1", n
                if t2:
                    self.t2_reached, self.bars_to_t2, self.done = True, n, True
            elif n >= self.limit:
                self.outcome, self.done = "timeout", True
        elif stop:
            self.bars_to_stop, self.done = n, True
        elif t2:
            self.t2_reached, self.bars_to_t2, self.done = True, n, True
        if n >= self.limit:
            self.done = True
        return not self.done


def wilson(k, n, z=Z95):
    """(rate, lo, hi) of the Wilson score interval of k successes in n; NaNs when n is 0."""
    if n <= 0:
        return NAN, NAN, NAN
    p = k / n
    z2 = z * z
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = z / (1 + z2 / n) * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n))
    return p, max(0.0, centre - half), min(1.0, centre + half)


def _decimals(rows):
    """Most decimals of any price, at most 8, as the shortest text of each writes it."""
    best = 0
    for row in rows:
        for v in row:
            text = repr(float(v))
            if "e" in text or "." not in text:
                continue
            frac = text.split(".")[1].rstrip("0")
            best = max(best, len(frac))
            if best >= 8:
                return 8
    return best


def _round(v, decimals):
    scaled = v * 10.0 ** decimals
    if not math.isfinite(scaled) or abs(scaled) >= 2.0 ** 52:
        return v
    return round(scaled) / 10.0 ** decimals


def _r_of(rec, entry, risk, t1):
    if not (risk > 0) or not math.isfinite(risk) or not math.isfinite(entry):
        return NAN
    d = -1 if rec["PType"] < 0 else 1
    if rec["outcome"] == "stop":
        return -1.0
    if rec["outcome"] == "T1":
        return (t1 - entry) * d / risk
    return (rec["last_close"] - entry) * d / risk


def _file_value(row, engine_value, point_type):
    """The file's high or low that the engine's single-precision copy came from."""
    high, low = row[1], row[2]
    for v in ((low, high) if point_type < 0 else (high, low)):
        if abs(_single(v) - engine_value) <= 1e-8 * max(1.0, abs(engine_value)):
            return v
    return engine_value


def _key(items):
    return (items[9], items[3], items[2], items[10], items[11])


def _replay(rows, dates, symbol, total_bars, timeout_factor, timeout_bars, single_precision,
            settings):
    """Counted patterns (dicts) and the first-seen-hidden ones (flat forms) of one series."""
    n = len(rows)
    start = n - total_bars if total_bars and 0 < total_bars < n else 0
    counted, hidden = [], []
    live = []  # [record, ordinal, follower]
    keys = set()
    decimals = _decimals(rows)
    known = 0
    with PatternEngine() as engine:
        if settings:
            engine.settings(**settings)
        lib, h = engine._lib, engine.handle
        for k in range(start, n):
            o, hi, lo, c = _quote(rows, k, single_precision)
            j = k - start
            if j > 0:
                lib.checkForPivot(h)
            engine.add_quote(o, hi, lo, c, j)
            lib.primaryScan(h)
            lib.secondaryScan(h)
            count = lib.getConfirmedCount(h)
            for entry in live:
                rec, ordinal, f = entry
                f.step(hi, lo, rows[k][3])
                if not f.done and not rec["hidden_later"] and ordinal < count:
                    idx = count - 1 - ordinal
                    if (lib.requestPattern(CONFIRMED, h, idx) >= 57
                            and lib.requestPatternItem(h, 9) == rec["ID"]
                            and lib.requestPatternItem(h, 10) == rec["PStart"]
                            and lib.requestPatternItem(h, 11) == rec["PEnd"]
                            and lib.requestPatternItem(h, 0) != 1.0):
                        rec["hidden_later"] = True
            for entry in live:
                if entry[2].done:
                    _settle(entry[0], entry[2])
            live = [e for e in live if not e[2].done]
            for ordinal in range(known, count):
                items = engine.flat(CONFIRMED, count - 1 - ordinal)
                if items[0] != 1.0:
                    hidden.append((symbol, int(items[3]), int(items[2])))
                    continue
                if _key(items) in keys:
                    continue
                keys.add(_key(items))
                rec = dict(zip(FLAT_FIELDS, items))
                point = {7: "E", 8: "F"}.get(int(items[3]), "D")
                slot = FLAT_FIELDS.index(point + ".PBar")
                completion = items[slot + 1]
                row_k = start + int(items[slot])
                if 0 <= row_k < n:
                    completion = _file_value(rows[row_k], completion, items[slot + 2])
                completion = _round(completion, decimals)
                rec.update(symbol=symbol, seen_bar=j, entry=rows[k][3], hidden_later=False,
                           completion_point=point, completion_bar=items[slot],
                           completion_price=completion, decimals=decimals)
                f = Follower(items[2], rows[k][3], completion, items[4], items[5], items[6],
                             timeout_limit(items[11] - items[10], timeout_factor, timeout_bars))
                counted.append(rec)
                live.append([rec, ordinal, f])
            known = max(known, count)
    for rec, _, f in live:
        _settle(rec, f)

    def date(bar):
        k = start + int(bar)
        return dates[k] if dates is not None and 0 <= k < len(dates) else None

    out = []
    for rec in counted:
        row = {"symbol": symbol, "type": TYPE_NAMES.get(int(rec["Pattern"]), "Unknown"),
               "direction": "bullish" if rec["PType"] > 0 else "bearish"}
        for name in ("outcome", "ambiguous", "t2_reached", "seen_bar"):
            row[name] = rec[name]
        row["seen_date"] = date(rec["seen_bar"])
        row["start_date"] = date(rec["PStart"])
        row["end_date"] = date(rec["PEnd"])
        row["completion_point"] = rec["completion_point"]
        row["completion_date"] = date(rec["completion_bar"])
        row["completion_price"] = rec["completion_price"]
        dec = rec["decimals"]
        stop, t1 = _round(rec["Stop"], dec), _round(rec["T1"], dec)
        row["stop"], row["T1"], row["T2"] = stop, t1, _round(rec["T2"], dec)
        row["entry"] = rec["entry"]
        row["r_completion"] = _r_of(rec, rec["completion_price"],
                                    abs(rec["completion_price"] - stop), t1)
        seen_risk = (rec["entry"] - stop) * (-1 if rec["PType"] < 0 else 1)
        row["seen_risk"] = seen_risk if seen_risk > 0 else NAN
        row["r_seen"] = _r_of(rec, rec["entry"], row["seen_risk"], t1)
        for name in ("risk", "bars_to_t1", "bars_to_t2", "bars_to_stop", "bars_followed", "mfe",
                     "mae", "hidden_later"):
            row[name] = rec[name]
        for name in FLAT_FIELDS:
            row["pattern." + name] = rec[name]
        row["_type"] = int(rec["Pattern"])
        row["_dir"] = int(rec["PType"])
        out.append(row)
    return out, hidden


def _settle(rec, f):
    rec.update(outcome=f.outcome, ambiguous=f.ambiguous, t2_reached=f.t2_reached,
               bars_to_t1=f.bars_to_t1, bars_to_t2=f.bars_to_t2, bars_to_stop=f.bars_to_stop,
               bars_followed=f.bars_followed, risk=f.risk, mfe=f.mfe, mae=f.mae,
               last_close=f.last_close)


def _median(values):
    v = sorted(values)
    if not v:
        return NAN
    m = len(v) // 2
    return float(v[m]) if len(v) % 2 else (v[m - 1] + v[m]) / 2


def _group(symbol, type_code, direction, rows, hidden):
    settled = [r for r in rows if r["outcome"] != "open"]
    n = len(settled)
    g = {"symbol": symbol, "pattern": TYPE_NAMES.get(type_code, "Unknown") if type_code else "Total",
         "type": type_code, "direction": {1: "bull", -1: "bear"}.get(direction, "all"),
         "count": len(rows)}
    for name in ("T1", "stop", "timeout"):
        g[name.lower()] = sum(1 for r in settled if r["outcome"] == name)
    g["t2"] = sum(1 for r in settled if r["t2_reached"])
    g["ambiguous"] = sum(1 for r in settled if r["ambiguous"])
    g["open"] = len(rows) - n
    g["hidden_later"] = sum(1 for r in rows if r["hidden_later"])
    g["first_seen_hidden"] = hidden
    for name in ("t1", "t2", "stop", "timeout"):
        g[name + "_rate"], g[name + "_lo"], g[name + "_hi"] = wilson(g[name], n)
    g["median_bars_t1"] = _median([r["bars_to_t1"] for r in settled if r["outcome"] == "T1"])
    g["median_bars_stop"] = _median([r["bars_to_stop"] for r in settled if r["outcome"] == "stop"])
    mfe = [r["mfe"] for r in settled if math.isfinite(r["mfe"])]
    mae = [r["mae"] for r in settled if math.isfinite(r["mae"])]
    g["mean_mfe"] = sum(mfe) / len(mfe) if mfe else NAN
    g["mean_mae"] = sum(mae) / len(mae) if mae else NAN
    for entry in ("completion", "seen"):
        v = [r["r_" + entry] for r in rows if math.isfinite(r["r_" + entry])]
        mean = sum(v) / len(v) if v else NAN
        lo = hi = NAN
        if len(v) > 1:
            se = math.sqrt(sum((x - mean) ** 2 for x in v) / (len(v) - 1) / len(v))
            lo, hi = mean - Z95 * se, mean + Z95 * se
        g["mean_r_" + entry], g["r_%s_lo" % entry], g["r_%s_hi" % entry] = mean, lo, hi
        if entry == "seen":
            g["seen_count"] = len(v)
    return [g[c] for c in GROUP_COLUMNS]


def _summarize(rows, hidden, symbols, by_symbol):
    table = []
    passes = ([(s, s) for s in symbols] if by_symbol else []) + [(None, "")]
    for only, label in passes:
        mine = [r for r in rows if only is None or r["symbol"] == only]
        mine_hidden = [x for x in hidden if only is None or x[0] == only]
        keys = sorted({(r["_type"], r["_dir"]) for r in mine} | {(t, d) for _, t, d in mine_hidden},
                      key=lambda td: (TYPE_ORDER.index(td[0]) if td[0] in TYPE_ORDER
                                      else 100 + td[0], -td[1]))
        for t, d in keys:
            table.append(_group(label, t, d, [r for r in mine if (r["_type"], r["_dir"]) == (t, d)],
                                sum(1 for x in mine_hidden if (x[1], x[2]) == (t, d))))
        table.append(_group(label, 0, 0, mine, len(mine_hidden)))
    return table


def _series_of(item, name):
    """(symbol, rows, dates) of a path, a DataFrame or a sequence of bars."""
    import pandas as pd

    if isinstance(item, (str, os.PathLike)):
        path = os.fspath(item)
        frame = pd.read_csv(path)
        cols = {str(c).strip().lower(): c for c in frame.columns}
        date_col = cols.get("date", frame.columns[0])
        frame = frame.set_index(date_col)
        item, name = frame, name or os.path.splitext(os.path.basename(path))[0]
    if type(item).__name__ == "DataFrame":
        cols = {str(c).strip().lower(): c for c in item.columns}
        missing = [c for c in ("open", "high", "low", "close") if c not in cols]
        if missing:
            raise KeyError("the DataFrame has no column %s (open, high, low and close are "
                           "needed, in any case)" % ", ".join(missing))
        prices = [item[cols[c]].astype(float).tolist() for c in ("open", "high", "low", "close")]
        return name, list(zip(*prices)), [str(x) for x in item.index]
    rows = [tuple(float(x) for x in bar[:4]) for bar in item]
    return name, rows, None


def outcomes(data, total_bars=0, timeout_factor=3.0, timeout_bars=None, by_symbol=False,
             single_precision=True, **settings):
    """How the confirmed patterns of one or more series played out (see the module's text).

    data: a price file's path, a pandas DataFrame (columns open, high, low, close in any case;
        its index labels become the dates), a sequence of (open, high, low, close) bars, or a
        list of paths or a dict {symbol: any of those} for a watch-list.
    total_bars: replay the newest N bars of each series (0 = all).
    timeout_factor / timeout_bars: the time-out, K x span or a fixed number of bars.
    by_symbol: table rows per symbol as well, before the rows of all.
    settings: engine settings by name, as for scan().

    Returns Outcomes(table, patterns), two DataFrames: `table` one row per pattern type and
    direction plus a total row (the columns of `qelvane outcomes --csv`, rates as fractions with
    their 95 % Wilson interval); `patterns` one row per counted pattern, with its outcome (T1,
    stop, timeout or open), dates and flat form (the columns of `--patterns`).
    """
    import pandas as pd

    if not math.isfinite(timeout_factor) or timeout_factor <= 0:
        raise ValueError("timeout_factor must be a positive number, not %r" % (timeout_factor,))
    if int(total_bars) < 0:
        raise ValueError("total_bars must be 0 (all) or more, not %r" % (total_bars,))
    if timeout_bars is not None and int(timeout_bars) < 1:
        raise ValueError("timeout_bars must be at least 1, not %r" % (timeout_bars,))
    if isinstance(data, dict):
        items = list(data.items())
    elif isinstance(data, (list, tuple)) and data and isinstance(data[0], (str, os.PathLike)):
        items = [(None, p) for p in data]
    else:
        items = [(None, data)]
    rows, hidden, symbols = [], [], []
    for name, item in items:
        symbol, bars, dates = _series_of(item, name)
        symbol = "" if symbol is None else str(symbol)
        counted, first_hidden = _replay(bars, dates, symbol, total_bars, timeout_factor,
                                        timeout_bars, single_precision, settings)
        rows += counted
        hidden += first_hidden
        if symbol not in symbols:
            symbols.append(symbol)
    table = pd.DataFrame(_summarize(rows, hidden, symbols, by_symbol), columns=list(GROUP_COLUMNS))
    patterns = pd.DataFrame([{c: r[c] for c in PATTERN_COLUMNS} for r in rows],
                            columns=list(PATTERN_COLUMNS))
    return Outcomes(table, patterns)
