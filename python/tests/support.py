"""Where the tests find the price files and the built program."""

import os
import shutil
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def data_dir():
    return os.environ.get("QELVANE_DATA_DIR") or os.path.join(REPO, "tests", "data")


def data_file(name):
    path = os.path.join(data_dir(), name)
    if not os.path.isfile(path):
        raise unittest.SkipTest("no price file %s (set QELVANE_DATA_DIR)" % path)
    return path


def sample_file():
    return os.path.join(REPO, "data", "spx_daily.csv")


def program():
    """The built qelvane: QELVANE_BIN_DIR (set by ctest), else the program on PATH."""
    folder = os.environ.get("QELVANE_BIN_DIR")
    path = os.path.join(folder, "qelvane") if folder else shutil.which("qelvane")
    if not path or not os.path.isfile(path):
        raise unittest.SkipTest("no qelvane program (set QELVANE_BIN_DIR)")
    return path


def run_program_status(*args):
    return subprocess.run([program()] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)


def run_program(*args):
    done = run_program_status(*args)
    if done.returncode != 0:
        raise AssertionError("qelvane %s failed (%d): %s" % (" ".join(args), done.returncode,
                                                            done.stderr))
    return done.stdout


try:
    import pandas  # noqa: F401
    HAVE_PANDAS = True
except ImportError:
    HAVE_PANDAS = False
