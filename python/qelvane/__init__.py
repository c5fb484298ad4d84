"""Qelvane: harmonic pattern and oscillator engines of qelcore, through its C interface.

    import qelvane
    bars = qelvane.read_csv("spx_daily.csv")          # [(open, high, low, close), ...]
    for p in qelvane.scan(bars, gartley=False):
        print(p["list"], p["pattern"]["Pattern"], p["pattern"]["D"]["PValue"])

The library is found through the environment variable QELVANE_LIBRARY (the file or its folder),
beside this package, or in the lib folder of the installed tree or the build's bin folder.
"""

from ._library import LIBRARY_FILE, library_path
from .errors import (ClosedError, FailureError, InvalidHandleError, OutOfMemoryError, QelError,
                     RefusedError)
from .oscillators import DornRSI, Kirrane, RSITolm
from .outcomes import Outcomes, outcomes
from .patterns import (BOOLEAN_SETTINGS, CONFIRMED, FLAT_FIELDS, NUMERIC_SETTINGS, PATTERN_TYPES,
                       PENDING, POTENTIAL, PatternEngine)
from .scanning import read_csv, scan
from .cluster import scan_many

__version__ = "1.0.0"

__all__ = [
    "PatternEngine", "Kirrane", "DornRSI", "RSITolm", "scan", "scan_many", "read_csv", "outcomes", "Outcomes",
    "library_path",
    "QelError", "InvalidHandleError", "RefusedError", "FailureError", "OutOfMemoryError",
    "ClosedError", "CONFIRMED", "PENDING", "POTENTIAL", "FLAT_FIELDS", "PATTERN_TYPES",
    "BOOLEAN_SETTINGS", "NUMERIC_SETTINGS", "LIBRARY_FILE",
]
