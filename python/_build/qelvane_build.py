"""Builds the binding's wheel (PEP 517) with the standard library alone.

QELVANE_BUNDLE=FOLDER copies the qelcore library and the qelvane program found in FOLDER into the
package, where the binding looks first; the wheel is then tagged for this platform."""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "qelvane"
NATIVE = ("libqelcore_64.so", "libqelcore_64.dylib", "qelcore_64.dll", "qelvane", "qelvane.exe")
METADATA = """Metadata-Version: 2.1
Name: qelvane
Version: {version}
Summary: Harmonic price patterns and oscillators of qelcore, through its C interface and the qelvane program
Requires-Python: >=3.8
Provides-Extra: frames
Requires-Dist: pandas; extra == "frames"
Provides-Extra: cluster
Requires-Dist: pandas; extra == "cluster"
Requires-Dist: distributed; extra == "cluster"
"""


def _version():
    with open(os.path.join(HERE, NAME, "__init__.py")) as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


def _sources():
    """(path in the wheel, path on disk) of the package's Python files."""
    out = []
    for folder, dirs, files in os.walk(os.path.join(HERE, NAME)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for f in sorted(files):
            if f.endswith(".py"):
                full = os.path.join(folder, f)
                out.append((os.path.relpath(full, HERE).replace(os.sep, "/"), full))
    return out


def _bundle():
    folder = os.environ.get("QELVANE_BUNDLE")
    if not folder:
        return []
    found = [(NAME + "/" + f, os.path.join(folder, f)) for f in NATIVE
             if os.path.isfile(os.path.join(folder, f))]
    if not any(os.path.basename(p).startswith(("lib", "qelcore")) for p, _ in found):
        raise RuntimeError("QELVANE_BUNDLE=%s holds no qelcore library" % folder)
    return found


def _hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    bundled = _bundle()
    tag = "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform()) if bundled else "py3-none-any"
    info = "%s-%s.dist-info" % (NAME, version)
    name = "%s-%s-%s.whl" % (NAME, version, tag)
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        def add(arcname, data, executable=False):
            zi = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            zi.compress_type = zipfile.ZIP_DEFLATED
            zi.external_attr = (0o100755 if executable else 0o100644) << 16  # a regular file
            z.writestr(zi, data)
            records.append("%s,%s,%d" % (arcname, _hash(data), len(data)))

        for arcname, path in _sources() + bundled:
            with open(path, "rb") as f:
                data = f.read()
            add(arcname, data, executable=os.access(path, os.X_OK) and not path.endswith(".py"))
        add(info + "/METADATA", METADATA.format(version=version).encode())
        add(info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: qelvane_build\nRoot-Is-Purelib: %s\n"
                              "Tag: %s\n" % ("false" if bundled else "true", tag)).encode())
        records.append(info + "/RECORD,,")
        z.writestr(zipfile.ZipInfo(info + "/RECORD", date_time=(2020, 1, 1, 0, 0, 0)),
                   "\n".join(records) + "\n")
    return name


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    base = "%s-%s" % (NAME, version)
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as t:
        files = [(a, p) for a, p in _sources()]
        for extra in ("pyproject.toml", "README.md", "_build/qelvane_build.py"):
            files.append((extra, os.path.join(HERE, extra)))
        for arcname, path in files:
            t.add(path, arcname=base + "/" + arcname)
        data = METADATA.format(version=version).encode()
        ti = tarfile.TarInfo(base + "/PKG-INFO")
        ti.size = len(data)
        t.addfile(ti, io.BytesIO(data))
    return name
