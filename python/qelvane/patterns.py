"""The pattern engine of qelcore."""

import array
import ctypes
import json
import weakref

from ._library import _Engine, library
from ._settings import SETTINGS
from .errors import FailureError, check_int

# List selectors, result codes and the sizes of the exports' arrays, as qelcore.h names them
# (QEL_LIST_..., QEL_ALERT_..., ...); tests/test_contract.py checks them against the header.
CONFIRMED = 100
PENDING = 200
POTENTIAL = 300
ALERT_INVALID = -99
ALERT_FAILURE = -299
INVALID_VALUE = -1.0
FAILURE_VALUE = -2.0
LISTS = {"confirmed": CONFIRMED, "pending": PENDING, "potential": POTENTIAL}
LIST_NAMES = {v: k for k, v in LISTS.items()}

# The Python names of the table of pattern types (model/qelPatternTypes.h; a test holds the two
# together).
PATTERN_TYPES = {1: "AB=CD", 10: "AB=CD extension", 2: "Butterfly", 3: "Crab", 33: "Deep Crab",
                 4: "Gartley", 44: "Gartley886", 5: "Bat", 6: "Alt Bat", 7: "Shark", 8: "5-0"}

# Names of the 57 items of the flat form, in order.
FLAT_FIELDS = (
    ["Active", "isPotential", "PType", "Pattern", "Stop", "T1", "T2", "Terminal", "TerminalBar",
     "ID", "PStart", "PEnd"]
    + ["%s.%s" % (p, f) for p in "ABCDEFX" for f in ("PBar", "PValue", "PType")]
    + ["MinX", "MaxX", "MinY", "MaxY", "XA", "AB", "XA886", "XARATIO", "XARATIO1", "BAXA", "DAXA",
       "ABCD", "EDCD", "CDBC", "EBAB", "BHASH", "XABCD", "XCDBC", "potBC", "potBCVal", "potAB",
       "potABVal", "potDAXA", "potXA"])
ITEM_COUNT = len(FLAT_FIELDS)
assert ITEM_COUNT == 57

# The 17 switches of setBooleanParams and the 7 numbers of setNonBooleanParams, by position,
# with the engine's defaults and the ranges `qelvane scan --set` takes, from the program's table.
_SWITCHES = sorted((r for r in SETTINGS if r[2] == "switch"), key=lambda r: r[3])
_NUMBERS = sorted((r for r in SETTINGS if r[2] == "number"), key=lambda r: r[3])
BOOLEAN_SETTINGS = tuple(r[0] for r in _SWITCHES)
BOOLEAN_DEFAULTS = tuple(bool(r[4]) for r in _SWITCHES)
NUMERIC_SETTINGS = tuple(r[0] for r in _NUMBERS)
NUMERIC_DEFAULTS = tuple(r[4] for r in _NUMBERS)
SWITCH_COUNT = len(BOOLEAN_SETTINGS)
NUMBER_COUNT = len(NUMERIC_SETTINGS)
# (lowest, highest, whole number) of each number.
NUMERIC_RANGES = {r[0]: (r[5], r[6], r[7]) for r in _NUMBERS}
# The `--set` name of each setting; None where the program has none.
PROGRAM_NAMES = {r[0]: r[1] for r in SETTINGS}


class SettingError(ValueError, TypeError):
    """A setting the engine cannot take: an unknown name, or a value of the wrong kind or out of
    range. A ValueError, and a TypeError as an unknown keyword argument is."""


def setting_name(name):
    """Binding name of a setting given in the binding's or the program's spelling."""
    return {"5-0": "five_o", "5_0": "five_o"}.get(name, name.replace("-", "_"))


def _switch(raw, value):
    # bool("no") is True: only True/False and the program's words are taken.
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        return bool(value)
    if isinstance(value, str) and value.lower() in ("yes", "no"):
        return value.lower() == "yes"
    raise SettingError("setting %s takes True/False or \"yes\"/\"no\", not %r" % (raw, value))


def _number(raw, name, value):
    lo, hi, whole = NUMERIC_RANGES[name]
    ok = not isinstance(value, (bool, str, bytes)) and type(value).__name__ != "bool_"
    try:
        x = float(value) if ok else float("nan")
    except (TypeError, ValueError, OverflowError):
        x = float("nan")
    if not (lo <= x <= hi) or (whole and x != int(x)):
        raise SettingError("setting %s takes %s from %g to %g, not %r"
                           % (raw, "a whole number" if whole else "a number", lo, hi, value))
    return x


def check_settings(settings, booleans=BOOLEAN_DEFAULTS, numbers=NUMERIC_DEFAULTS):
    """The 17 switches and 7 numbers after applying `settings` ({name: value}, binding or program
    spellings) to the given ones; SettingError for an unknown name or a bad value, ValueError for
    a minimum above its maximum."""
    booleans, numbers = list(booleans), list(numbers)
    for raw, value in settings.items():
        name = setting_name(str(raw))
        if name in BOOLEAN_SETTINGS:
            booleans[BOOLEAN_SETTINGS.index(name)] = _switch(raw, value)
        elif name in NUMERIC_SETTINGS:
            numbers[NUMERIC_SETTINGS.index(name)] = _number(raw, name, value)
        else:
            raise SettingError("unknown setting %r; known: %s" % (
                raw, ", ".join(BOOLEAN_SETTINGS + NUMERIC_SETTINGS)))
    # The engine would swap a minimum above its maximum without a word.
    for low, high in (("min_length", "max_length"), ("min_leg_length", "max_leg_length")):
        lo, hi = numbers[NUMERIC_SETTINGS.index(low)], numbers[NUMERIC_SETTINGS.index(high)]
        if lo > hi:
            raise ValueError("setting %s (%g) is above %s (%g)" % (low, lo, high, hi))
    return booleans, numbers


def program_settings(settings):
    """`--set NAME=VALUE` arguments of the program for the given settings, checked first."""
    check_settings(settings)
    args = []
    for raw, value in settings.items():
        name = setting_name(str(raw))
        if name in BOOLEAN_SETTINGS:
            text = "yes" if _switch(raw, value) else "no"
        else:
            x = _number(raw, name, value)
            if PROGRAM_NAMES[name] is None:
                if x == NUMERIC_DEFAULTS[NUMERIC_SETTINGS.index(name)]:
                    continue
                raise SettingError("setting %s is not one of the program's scan; scan a sequence "
                                   "of bars to change it" % raw)
            text = "%d" % x if NUMERIC_RANGES[name][2] else repr(x)
        args += ["--set", "%s=%s" % (PROGRAM_NAMES[name], text)]
    return args


def list_code(which):
    """100, 200 or 300 for a list given by code or by name."""
    if isinstance(which, str):
        try:
            return LISTS[which.lower()]
        except KeyError:
            raise ValueError("unknown pattern list %r; use one of %s" % (which, ", ".join(LISTS)))
    if which not in LIST_NAMES:
        raise ValueError("unknown pattern list %r; use 100, 200 or 300" % (which,))
    return which


def _read_utf16(ptr):
    units = []
    i = 0
    while True:
        u = ptr[i]
        if u == 0:
            break
        units.append(u)
        i += 1
    return array.array("H", units).tobytes().decode("utf-16-le", "replace")


class PatternEngine(_Engine):
    """One pattern engine (initEngine ... closeEngine). Use it as a context manager or call
    close(); an engine left open is closed when the object is collected.

    Feed it as a chart study does: feed(o, h, l, c, j) for each new bar j (the pivot check,
    then the add); update_quote() for each change of the newest bar; primary_scan() after a new
    bar and secondary_scan() for the forming bar; then counts() and pattern()."""

    _family, _close = "pattern", "closeEngine"

    def __init__(self, **settings):
        self._lib = library()
        h = self._lib.initEngine()
        check_int("initEngine", h)
        self._handle = h
        self._closer = weakref.finalize(self, self._lib.closeEngine, h)
        self._booleans = list(BOOLEAN_DEFAULTS)
        self._numbers = list(NUMERIC_DEFAULTS)
        if settings:
            self.settings(**settings)

    def __repr__(self):
        return "<PatternEngine %s>" % ("closed" if self.closed else "handle %d" % self._handle)

    # ---- settings
    def settings(self, **changes):
        """Changes the named settings and sends all 24 to the engine; returns the current ones.
        Names: see BOOLEAN_SETTINGS and NUMERIC_SETTINGS (also the program's spellings, such as
        "5-0" and "max-length", through settings(**{"max-length": 500}))."""
        booleans, numbers = check_settings(changes, self._booleans, self._numbers)
        if changes:
            self.set_boolean_params([1.0 if b else 0.0 for b in booleans])
            self.set_non_boolean_params(numbers)
            self._booleans, self._numbers = booleans, numbers
        result = dict(zip(BOOLEAN_SETTINGS, self._booleans))
        result.update(zip(NUMERIC_SETTINGS, self._numbers))
        return result

    def set_boolean_params(self, params):
        """setBooleanParams: 17 doubles, each switch on exactly when 1.0."""
        arr = (ctypes.c_double * SWITCH_COUNT)(*[float(x) for x in _exactly(params, SWITCH_COUNT)])
        check_int("setBooleanParams", self._lib.setBooleanParams(self.handle, arr))
        self._booleans = [x == 1.0 for x in arr]

    def set_non_boolean_params(self, params):
        """setNonBooleanParams: 7 numbers, rounded and limited by the engine."""
        arr = (ctypes.c_double * NUMBER_COUNT)(*[float(x) for x in _exactly(params, NUMBER_COUNT)])
        check_int("setNonBooleanParams", self._lib.setNonBooleanParams(self.handle, arr))
        self._numbers = list(arr)

    # ---- bars
    def add_quote(self, open, high, low, close, bar):
        """addQuote: appends a bar and makes `bar` the current bar."""
        check_int("addQuote", self._lib.addQuote(self.handle, open, high, low, close, bar),
                  refused="bar not stored (a NaN, infinite or too large price)")

    def update_quote(self, open, high, low, close, bar):
        """updateQuote: replaces the newest bar."""
        check_int("updateQuote", self._lib.updateQuote(self.handle, open, high, low, close, bar),
                  refused="bar not stored (a NaN, infinite or too large price)")

    def feed(self, open, high, low, close, bar, scan=False):
        """A new bar as the chart study feeds it: checkForPivot when bar > 0, then addQuote;
        with scan, then primaryScan and secondaryScan as after each new bar of a live chart
        (a scan that finds nothing to scan is not a failure there)."""
        if bar > 0:
            self.check_for_pivot()
        self.add_quote(open, high, low, close, bar)
        if scan:
            self._lib.primaryScan(self.handle)
            self._lib.secondaryScan(self.handle)

    def check_for_pivot(self):
        """checkForPivot: True when the bar pivot-strength places before the newest is a pivot."""
        rc = self._lib.checkForPivot(self.handle)
        if rc == -1:
            return False
        check_int("checkForPivot", rc)
        return rc == 1

    def set_current_bar(self, bar):
        check_int("setCurrentBar", self._lib.setCurrentBar(self.handle, bar))

    # ---- scans
    def primary_scan(self):
        """primaryScan: returns the number of confirmed patterns."""
        return check_int("primaryScan", self._lib.primaryScan(self.handle))

    def secondary_scan(self):
        """secondaryScan: 20 when a pattern is pending, else 10 when one is potential, else 0.
        RefusedError when there are no partial patterns or pending and potential are both off."""
        return check_int("secondaryScan", self._lib.secondaryScan(self.handle),
                         refused="no partial patterns, or pending and potential both off")

    def confirmed_alert(self):
        """getConfirmedAlert: +type bullish, -type bearish, 0 none; reported once."""
        return self._alert("getConfirmedAlert", self._lib.getConfirmedAlert)

    def pending_alert(self):
        """getPendingAlert: as confirmed_alert for the pending pattern."""
        return self._alert("getPendingAlert", self._lib.getPendingAlert)

    def _alert(self, name, fn):
        rc = fn(self.handle)
        if rc in (ALERT_INVALID, ALERT_FAILURE):
            check_int(name, rc)
        return rc

    # ---- counts and patterns
    def counts(self):
        """The six counts: pivots, quotes, partial, confirmed, pending, potential."""
        h, lib = self.handle, self._lib
        out = {}
        for key, name in (("pivots", "getPivotCount"), ("quotes", "getQuoteCount"),
                          ("partial", "getPartialCount"), ("confirmed", "getConfirmedCount"),
                          ("pending", "getPendingCount"), ("potential", "getPotentialCount")):
            out[key] = check_int(name, getattr(lib, name)(h))
        return out

    def count(self, which):
        """Number of patterns in one list (100/"confirmed", 200/"pending", 300/"potential")."""
        code = list_code(which)
        name = {CONFIRMED: "getConfirmedCount", PENDING: "getPendingCount",
                POTENTIAL: "getPotentialCount"}[code]
        return check_int(name, getattr(self._lib, name)(self.handle))

    def pattern_json(self, which, idx):
        """requestPatternJSON: the engine's JSON text of one pattern."""
        code = list_code(which)
        self._check_index(code, idx)
        ptr = self._lib.requestPatternJSON(code, self.handle, idx)
        text = _read_utf16(ptr) if ptr else ""
        if not text:
            raise FailureError("requestPatternJSON", "empty text")
        return text

    def pattern(self, which, idx):
        """The pattern as a dict, parsed from the engine's JSON text (all 65 fields)."""
        return json.loads(self.pattern_json(which, idx))

    def flat(self, which, idx):
        """requestPattern and requestPatternItem 0..56: the flat form as 57 floats (names in
        FLAT_FIELDS)."""
        code = list_code(which)
        self._check_index(code, idx)
        h = self.handle
        check_int("requestPattern", self._lib.requestPattern(code, h, idx))
        # The buffer was just filled, so every item is a value, never a code.
        return [self._lib.requestPatternItem(h, i) for i in range(ITEM_COUNT)]

    def patterns(self, which):
        """Every pattern of one list as dicts, in the engine's order (newest first)."""
        return [self.pattern(which, i) for i in range(self.count(which))]

    def _check_index(self, code, idx):
        n = self.count(code)
        if not 0 <= idx < n:
            raise IndexError("pattern %d of the %s list, which holds %d" % (idx, LIST_NAMES[code], n))

    # ---- label ratios
    def pretty_bcab(self, bcab, cdbc):
        return self._pretty("getPrettyBCAB", bcab, cdbc)

    def pretty_cdbc(self, bcab, cdbc):
        return self._pretty("getPrettyCDBC", bcab, cdbc)

    def pretty_dedc(self, dedc, deda, baxa):
        return self._pretty("getPrettyDEDC", dedc, deda, baxa)

    def pretty_deda(self, dedc, deda, baxa):
        return self._pretty("getPrettyDEDA", dedc, deda, baxa)

    def pretty_baxa(self, dedc, deda, baxa):
        return self._pretty("getPrettyBAXA", dedc, deda, baxa)

    def _pretty(self, name, *args):
        v = getattr(self._lib, name)(self.handle, *args)
        # The standard ratios are all positive, so the codes cannot be values.
        if v in (INVALID_VALUE, FAILURE_VALUE):
            check_int(name, int(v))
        return v


def _exactly(values, n):
    values = list(values)
    if len(values) != n:
        raise ValueError("expected %d values, got %d" % (n, len(values)))
    return values
