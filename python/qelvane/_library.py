"""Loading qelcore and declaring its exports for ctypes."""

import ctypes
import operator
import os
import shutil
import sys
import threading

from .errors import ClosedError, check_int

ENV_VARIABLE = "QELVANE_LIBRARY"

if sys.platform == "win32":
    LIBRARY_FILE = "qelcore_64.dll"
elif sys.platform == "darwin":
    LIBRARY_FILE = "libqelcore_64.dylib"
else:
    LIBRARY_FILE = "libqelcore_64.so"

_i32 = ctypes.c_int32


class _Int32Arg(ctypes.c_int32):
    """An int32 argument: ctypes alone keeps the low 32 bits of a larger integer, so that bar
    2**32 + 5 would arrive as bar 5. Out of range raises instead."""

    @classmethod
    def from_param(cls, value):
        v = operator.index(value)  # TypeError for floats and other non-integers, as ctypes
        if not -2**31 <= v < 2**31:
            raise OverflowError("%d does not fit in a 32-bit signed integer" % v)
        return ctypes.c_int32(v)


_dbl = ctypes.c_double
_pdbl = ctypes.POINTER(ctypes.c_double)

# name: (result type, argument types)
_PROTOTYPES = {
    "initEngine": (_i32, []),
    "closeEngine": (_i32, [_i32]),
    "setBooleanParams": (_i32, [_i32, _pdbl]),
    "setNonBooleanParams": (_i32, [_i32, _pdbl]),
    "addQuote": (_i32, [_i32, _dbl, _dbl, _dbl, _dbl, _i32]),
    "updateQuote": (_i32, [_i32, _dbl, _dbl, _dbl, _dbl, _i32]),
    "checkForPivot": (_i32, [_i32]),
    "setCurrentBar": (_i32, [_i32, _i32]),
    "primaryScan": (_i32, [_i32]),
    "secondaryScan": (_i32, [_i32]),
    "getConfirmedAlert": (_i32, [_i32]),
    "getPendingAlert": (_i32, [_i32]),
    "getPivotCount": (_i32, [_i32]),
    "getQuoteCount": (_i32, [_i32]),
    "getPartialCount": (_i32, [_i32]),
    "getConfirmedCount": (_i32, [_i32]),
    "getPendingCount": (_i32, [_i32]),
    "getPotentialCount": (_i32, [_i32]),
    "requestPattern": (_i32, [_i32, _i32, _i32]),
    "requestPatternItem": (_dbl, [_i32, _i32]),
    # NUL-terminated UTF-16, owned by the library; read as raw code units.
    "requestPatternJSON": (ctypes.POINTER(ctypes.c_uint16), [_i32, _i32, _i32]),
    "getPrettyBCAB": (_dbl, [_i32, _dbl, _dbl]),
    "getPrettyCDBC": (_dbl, [_i32, _dbl, _dbl]),
    "getPrettyDEDC": (_dbl, [_i32, _dbl, _dbl, _dbl]),
    "getPrettyDEDA": (_dbl, [_i32, _dbl, _dbl, _dbl]),
    "getPrettyBAXA": (_dbl, [_i32, _dbl, _dbl, _dbl]),
}
for _family in ("KRI", "Tolm", "Dorn"):
    _PROTOTYPES["init" + _family] = (_i32, [_i32])
    _PROTOTYPES["close" + _family] = (_i32, [_i32])
    _PROTOTYPES["add%sQuote" % _family] = (_i32, [_i32, _dbl, _dbl, _dbl, _dbl])
    _PROTOTYPES["update%sQuote" % _family] = (_i32, [_i32, _dbl, _dbl, _dbl, _dbl])
for _name in ("getKRI", "getKRIDot", "getRawKRI", "getTolmRS", "getTolmCSH", "getTolmCSL",
              "getDornRS", "getDornCSH", "getDornCSL"):
    _PROTOTYPES[_name] = (_dbl, [_i32])
for _name in ("getTolmAlertState", "getTolmBullBearState", "getDornAlertState",
              "getDornBullBearState"):
    _PROTOTYPES[_name] = (_i32, [_i32])


def candidate_paths():
    """Where the library is looked for, in order."""
    env = os.environ.get(ENV_VARIABLE)
    if env:
        # The variable names the library file, or the folder that holds it; nothing else is
        # tried then, so a wrong setting is reported instead of silently bypassed.
        return [os.path.join(env, LIBRARY_FILE) if os.path.isdir(env) else env]
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [os.path.join(here, LIBRARY_FILE)]
    # Installed: <prefix>/<libdir>/python3/site-packages/qelvane -> <prefix>/<libdir>.
    # Source tree: <repo>/python/qelvane -> <repo>/build/bin.
    folder = here
    for _ in range(5):
        folder = os.path.dirname(folder)
        paths.append(os.path.join(folder, LIBRARY_FILE))
        paths.append(os.path.join(folder, "lib", LIBRARY_FILE))
        paths.append(os.path.join(folder, "build", "bin", LIBRARY_FILE))
        if sys.platform == "win32":  # the Windows build of the source tree
            paths.append(os.path.join(folder, "build-win64", "bin", LIBRARY_FILE))
    # Installed for the whole system, or into the environment's own prefix.
    if sys.platform != "win32":
        for prefix in (sys.prefix, "/usr/local", "/usr"):
            paths.append(os.path.join(prefix, "lib", LIBRARY_FILE))
    return paths


_lock = threading.Lock()
_lib = None
_path = None


def library():
    """The loaded qelcore (loaded on first use)."""
    global _lib, _path
    with _lock:
        if _lib is None:
            paths = candidate_paths()
            for p in paths:
                if os.path.isfile(p):
                    lib = ctypes.CDLL(os.path.abspath(p))
                    _path = os.path.abspath(p)
                    break
            else:
                raise OSError(
                    "cannot find %s; set %s to the library file or its folder (looked in: %s)"
                    % (LIBRARY_FILE, ENV_VARIABLE, ", ".join(paths)))
            for name, (restype, argtypes) in _PROTOTYPES.items():
                fn = getattr(lib, name)
                fn.restype = restype
                fn.argtypes = [_Int32Arg if a is _i32 else a for a in argtypes]
            _lib = lib
        return _lib


def library_path():
    """Full path of the loaded library."""
    library()
    return _path


PROGRAM_VARIABLE = "QELVANE_PROGRAM"
PROGRAM_FILE = "qelvane.exe" if sys.platform == "win32" else "qelvane"


def program_path():
    """The qelvane program, which reads price files and computes study values for the binding:
    QELVANE_PROGRAM, else beside the library (a build's bin folder) or in the bin folder beside
    the library's folder (an installed tree), else the one on PATH."""
    env = os.environ.get(PROGRAM_VARIABLE)
    if env:
        return env
    candidates = []
    try:
        folder = os.path.dirname(library_path())
        candidates += [os.path.join(folder, PROGRAM_FILE),
                       os.path.join(os.path.dirname(folder), "bin", PROGRAM_FILE)]
    except OSError:
        pass
    for c in candidates:
        if os.path.isfile(c):
            return c
    found = shutil.which(PROGRAM_FILE)
    if found:
        return found
    raise OSError("cannot find the qelvane program; set %s to it (looked in: %s and on PATH)"
                  % (PROGRAM_VARIABLE, ", ".join(candidates) or "-"))


def program_path_argument(path):
    """A file's path as an argument of the program: after "--", and a relative one that starts
    with a dash as "./-name" as well, since an option that takes several values before "--"
    would otherwise take it."""
    path = os.fsdecode(path)
    return os.path.join(".", path) if path.startswith("-") else path


class _Engine:
    """The life of one engine handle of a family: handle, closed, close() and the context
    manager. A family sets _family (its name in messages) and _close (its close export)."""

    _family = ""
    _close = ""

    @property
    def handle(self):
        if self._handle is None:
            raise ClosedError("the %s engine is closed" % self._family)
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Frees the engine; further calls raise ClosedError."""
        if self._handle is not None:
            h, self._handle = self._handle, None
            self._closer.detach()
            check_int(self._close, getattr(self._lib, self._close)(h))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
