"""The three oscillator engines of qelcore: Kirrane, Dorn RSI and RSI Tolm."""

import weakref

from ._library import _Engine, library
from .errors import check_double, check_int


class _Oscillator(_Engine):
    # Filled by each family: export names and the getters' codes.
    _family = ""
    _init = _close = _add = _update = ""
    _invalid, _failure = -1.0, -2.0
    _getters = ()  # (key, export, kind): kind "d" double with codes, "v" value only, "i" int32

    def __init__(self, period=14):
        self._lib = library()
        h = getattr(self._lib, self._init)(int(period))
        check_int(self._init, h)
        self._handle = h
        self._closer = weakref.finalize(self, getattr(self._lib, self._close), h)

    def __repr__(self):
        return "<%s %s>" % (type(self).__name__,
                            "closed" if self.closed else "handle %d" % self._handle)

    def add(self, open, high, low, close):
        """A new bar (add...Quote); send bars oldest first."""
        check_int(self._add, getattr(self._lib, self._add)(self.handle, open, high, low, close),
                  refused="bar refused (a NaN, infinite or too large price)")

    def update(self, open, high, low, close):
        """A change of the newest bar (update...Quote)."""
        check_int(self._update,
                  getattr(self._lib, self._update)(self.handle, open, high, low, close),
                  refused="bar refused (a NaN, infinite or too large price)")

    def values(self):
        """The getters' values for the newest bar, as a dict."""
        h = self.handle
        out = {}
        for key, name, kind in self._getters:
            v = getattr(self._lib, name)(h)
            if kind == "d":
                v = check_double(name, v, self._invalid, self._failure)
            elif kind == "i":
                v = check_int(name, v)
            out[key] = v
        return out


class Kirrane(_Oscillator):
    """Kirrane index (initKRI): values() gives kri, dot (+1.0 buy, -1.0 sell, 0.0 none) and raw
    (the stage-2 value, which may leave 0..100, so it is read as a value)."""
    _family = "Kirrane"
    _init, _close, _add, _update = "initKRI", "closeKRI", "addKRIQuote", "updateKRIQuote"
    _invalid, _failure = -100.0, -200.0
    _getters = (("kri", "getKRI", "d"), ("dot", "getKRIDot", "d"), ("raw", "getRawKRI", "v"))


class RSITolm(_Oscillator):
    """RSI Tolm (initTolm): values() gives rs, csh, csl (last confirmed swing high and low),
    alert_state and bull_bear_state (0 neither, 1 bullish, 2 bearish, 3 both)."""
    _family = "RSI Tolm"
    _init, _close, _add, _update = "initTolm", "closeTolm", "addTolmQuote", "updateTolmQuote"
    _getters = (("rs", "getTolmRS", "d"), ("csh", "getTolmCSH", "d"), ("csl", "getTolmCSL", "d"),
                ("alert_state", "getTolmAlertState", "i"),
                ("bull_bear_state", "getTolmBullBearState", "i"))


class DornRSI(_Oscillator):
    """Dorn RSI (initDorn): values() as RSITolm's. Its RS is not bounded, so -1.0 and -2.0 are
    possible values; the object's handle is always open, so they are read as values."""
    _family = "Dorn RSI"
    _init, _close, _add, _update = "initDorn", "closeDorn", "addDornQuote", "updateDornQuote"
    _getters = (("rs", "getDornRS", "v"), ("csh", "getDornCSH", "v"), ("csl", "getDornCSL", "v"),
                ("alert_state", "getDornAlertState", "i"),
                ("bull_bear_state", "getDornBullBearState", "i"))
