"""pip install of the package into a fresh virtual environment, offline: bundled with the built
library and program, and beside them installed into the environment's prefix."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests import support

CHECK = r"""
import json, os, sys
import qelvane
lib = qelvane.library_path()
from qelvane._library import program_path
found = qelvane.scan(qelvane.read_csv(sys.argv[1]))
rows = qelvane.scan_many([sys.argv[1]], jobs=1)
print(json.dumps({"library": lib, "program": program_path(), "package": qelvane.__file__,
                  "scan": len(found), "scan_many": len(rows), "version": qelvane.__version__}))
"""


def package_version():
    with open(os.path.join(support.REPO, "python", "qelvane", "__init__.py")) as f:
        for line in f:
            if line.startswith("__version__"):
                return line.split('"')[1]


class VenvInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bin = os.path.dirname(support.program())
        cls.folder = tempfile.mkdtemp()
        # A copy: building writes into the source folder.
        cls.source = os.path.join(cls.folder, "source")
        shutil.copytree(os.path.join(support.REPO, "python"), cls.source,
                        ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info",
                                                      "*.so", "qelvane.exe", "*.dll"))
        cls.file = support.data_file("aapl_daily_2013.csv")
        cls.want = len(support.run_program("scan", cls.file).splitlines())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def venv(self, name):
        path = os.path.join(self.folder, name)
        done = subprocess.run([sys.executable, "-m", "venv", path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True)
        if done.returncode != 0:
            self.fail("python3 -m venv failed (scripts/install-deps.sh installs python3-venv): "
                      + done.stdout)
        return path

    def install(self, venv, **env):
        done = subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-index",
                               "--no-build-isolation", "--no-cache-dir", "--disable-pip-version-check",
                               "-q", self.source],
                              env=dict(self.clean_env(), **env), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout)

    def clean_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QELVANE_", "PYTHON"))}
        env["PATH"] = "/usr/bin:/bin"
        return env

    def check(self, venv):
        # From elsewhere, with nothing set: only what the environment holds.
        done = subprocess.run([os.path.join(venv, "bin", "python"), "-c", CHECK, self.file],
                              cwd=self.folder, env=self.clean_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        import json
        got = json.loads(done.stdout)
        for key in ("library", "program", "package"):
            self.assertTrue(got[key].startswith(venv + os.sep), (key, got[key]))
        self.assertEqual(got["scan"], self.want)
        self.assertEqual(got["scan_many"], self.want)
        self.assertEqual(got["version"], package_version())
        return got

    def test_bundled(self):
        venv = self.venv("bundled")
        self.install(venv, QELVANE_BUNDLE=self.bin)
        got = self.check(venv)
        self.assertEqual(os.path.dirname(got["library"]), os.path.dirname(got["package"]))

    def test_beside_the_library_installed_into_the_prefix(self):
        venv = self.venv("prefix")
        self.install(venv)
        # As `cmake --install --prefix VENV` places them.
        shutil.copy2(os.path.join(self.bin, "libqelcore_64.so"), os.path.join(venv, "lib"))
        shutil.copy2(os.path.join(self.bin, "qelvane"), os.path.join(venv, "bin"))
        got = self.check(venv)
        self.assertEqual(got["library"], os.path.join(venv, "lib", "libqelcore_64.so"))
        self.assertEqual(got["program"], os.path.join(venv, "bin", "qelvane"))


if __name__ == "__main__":
    unittest.main()
