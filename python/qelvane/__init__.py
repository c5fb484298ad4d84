"""Qelvane: harmonic pattern and oscillator engines of qelcore, through its C interface.

    import qelvane
    bars = qelvane.read_csv("spx_daily.csv")          # [(open, high, low, close), ...]
    bands = qelvane.values("spx_daily.csv", ["Zorvin Bands"])   # a DataFrame per bar
    for p in qelvane.scan(bars, gartley=False):
        print(p["list"], p["pattern"]["Pattern"], p["pattern"]["D"]["PValue"])

Price files are read, and study values computed, by the qelvane program (QELVANE_PROGRAM, beside
the library, or on PATH), so a file reads exactly as in every subcommand.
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
from .files import Bar, CsvError, read_bars, read_csv, values
from .scanning import scan
from .cluster import scan_many

__version__ = "1.0.0"

__all__ = [
    "PatternEngine", "Kirrane", "DornRSI", "RSITolm", "scan", "scan_many", "read_csv", "read_bars",
    "values", "Bar", "CsvError", "outcomes", "Outcomes", "library_path",
    "QelError", "InvalidHandleError", "RefusedError", "FailureError", "OutOfMemoryError",
    "ClosedError", "CONFIRMED", "PENDING", "POTENTIAL", "FLAT_FIELDS", "PATTERN_TYPES",
    "BOOLEAN_SETTINGS", "NUMERIC_SETTINGS", "LIBRARY_FILE",
]
