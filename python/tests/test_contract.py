"""The binding against qelcore's header: the same exports with the same types, the same codes,
lists, item names and array sizes."""

import ctypes
import os
import re
import unittest

from qelvane import _library, patterns
from tests import support

INCLUDE = os.path.join(support.REPO, "include")

_CTYPES = {
    "int32_t": ctypes.c_int32,
    "double": ctypes.c_double,
    "const double*": ctypes.POINTER(ctypes.c_double),
    # UTF-16 text, read as raw code units.
    "const char16_t*": ctypes.POINTER(ctypes.c_uint16),
}


def listed_exports():
    """name: (result type, [argument types]) from the list of exports."""
    out = {}
    with open(os.path.join(INCLUDE, "qelcore_exports.h")) as f:
        for line in f:
            m = re.match(r"QEL_EXPORT\((\w+), ([^,]+), \(([^)]*)\), ([01])\)\s*$", line)
            if m:
                args = [a.strip() for a in m.group(3).split(",")] if m.group(3) != "void" else []
                out[m.group(1)] = (_CTYPES[m.group(2)], [_CTYPES[a] for a in args])
    return out


def header_constants():
    """Every QEL_... = value of the enums in qelcore.h, and the #define'd double codes."""
    with open(os.path.join(INCLUDE, "qelcore.h")) as f:
        text = f.read()
    values = {k: int(v) for k, v in re.findall(r"\b(QEL_[A-Z0-9_]+) = (-?\d+)", text)}
    values.update({k: float(v) for k, v in re.findall(r"#define (QEL_[A-Z0-9_]+) \((-?[\d.]+)\)", text)})
    return values


def pattern_type_rows():
    """code: {column: value} of the table of pattern types (the C++ rows, read as text)."""
    c = header_constants()
    with open(os.path.join(support.REPO, "model", "qelPatternTypes.h")) as f:
        text = f.read()
    rows = {}
    for row in re.findall(r"\{(\.code = .*?)\}", text, re.S):
        fields = dict(re.findall(r"\.(\w+) = ([^,]+(?:\"[^\"]*\")?)", row))
        fields = {k: v.strip().strip('"') for k, v in fields.items()}
        rows[c[fields["code"]]] = fields
    return rows


class ContractTest(unittest.TestCase):
    def test_prototypes_are_the_listed_exports(self):
        listed = listed_exports()
        self.assertEqual(len(listed), 51)
        self.assertEqual(set(_library._PROTOTYPES), set(listed))
        for name, (restype, argtypes) in listed.items():
            self.assertEqual(_library._PROTOTYPES[name], (restype, argtypes), name)

    def test_codes_lists_and_sizes(self):
        c = header_constants()
        self.assertEqual((patterns.CONFIRMED, patterns.PENDING, patterns.POTENTIAL),
                         (c["QEL_LIST_CONFIRMED"], c["QEL_LIST_PENDING"], c["QEL_LIST_POTENTIAL"]))
        self.assertEqual((patterns.ALERT_INVALID, patterns.ALERT_FAILURE),
                         (c["QEL_ALERT_INVALID"], c["QEL_ALERT_FAILURE"]))
        self.assertEqual((patterns.INVALID_VALUE, patterns.FAILURE_VALUE),
                         (c["QEL_INVALID_VALUE"], c["QEL_FAILURE_VALUE"]))
        self.assertEqual(patterns.SWITCH_COUNT, c["QEL_SWITCH_COUNT"])
        self.assertEqual(patterns.NUMBER_COUNT, c["QEL_NUMBER_COUNT"])
        self.assertEqual(len(patterns.BOOLEAN_DEFAULTS), c["QEL_SWITCH_COUNT"])
        self.assertEqual(len(patterns.NUMERIC_DEFAULTS), c["QEL_NUMBER_COUNT"])
        types = {v for k, v in c.items() if k.startswith("QEL_PAT_")}
        self.assertEqual(set(patterns.PATTERN_TYPES), types)

    def test_pattern_types_follow_the_table(self):
        rows = pattern_type_rows()
        self.assertEqual(patterns.PATTERN_TYPES, {code: r["python"] for code, r in rows.items()})
        c = header_constants()
        # Each type switch sits at its place in BOOLEAN_SETTINGS under its --set name.
        for r in rows.values():
            if "setting" in r:
                index = c[r["showSwitch"]]
                self.assertEqual(patterns.BOOLEAN_SETTINGS[index], patterns.setting_name(r["setting"]))

    def test_flat_field_names_follow_the_item_names(self):
        c = header_constants()
        items = {k[len("QEL_ITEM_"):]: v for k, v in c.items()
                 if k.startswith("QEL_ITEM_") and k != "QEL_ITEM_COUNT" and isinstance(v, int)}
        self.assertEqual(c["QEL_ITEM_COUNT"], patterns.ITEM_COUNT)
        self.assertEqual(len(items), patterns.ITEM_COUNT)
        # QEL_ITEM_A_PBAR is "A.PBar", QEL_ITEM_IS_POTENTIAL "isPotential": the same letters.
        def key(name):
            return re.sub(r"[^A-Z0-9]", "", name.upper())
        for name, index in items.items():
            self.assertEqual(key(name), key(patterns.FLAT_FIELDS[index]), name)


if __name__ == "__main__":
    unittest.main()


class SettingsTableTest(unittest.TestCase):
    """Each row of the program's table of settings, through the binding's names."""

    def test_each_row_lands_at_its_place(self):
        from qelvane._settings import SETTINGS
        for name, _cli, kind, position, default, lo, hi, whole in SETTINGS:
            other = (not default) if kind == "switch" else (default + 1 if default + 1 <= hi else default - 1)
            value = ("yes" if other else "no") if kind == "switch" else other
            booleans, numbers = patterns.check_settings({name: value})
            got = booleans if kind == "switch" else numbers
            want = list(patterns.BOOLEAN_DEFAULTS if kind == "switch" else patterns.NUMERIC_DEFAULTS)
            want[position] = other
            self.assertEqual([float(x) for x in got], [float(x) for x in want], name)
            if kind == "number":
                with self.assertRaises(ValueError):
                    patterns.check_settings({name: hi + 1})
