"""Price files read through the program's reader, checked against the table of file forms the
program's own tests use; study values as data."""

import datetime
import os
import shutil
import tempfile
import unittest
import warnings

import qelvane

from . import support

CASES = os.path.join(support.REPO, "tests", "host", "io", "csv_cases.txt")


def _decode(line):
    out = bytearray()
    k = 0
    raw = line.encode("utf-8")
    while k < len(raw):
        c = raw[k:k + 1]
        if c == b"\\" and k + 1 < len(raw):
            n = raw[k + 1:k + 2]
            if n == b"t":
                out += b"\t"
            elif n == b"r":
                out += b"\r"
            elif n == b"x":
                out.append(int(raw[k + 2:k + 4], 16))
                k += 2
            else:
                out += n
            k += 2
            continue
        out += c
        k += 1
    return bytes(out)


def file_cases():
    cases = []
    current = None
    with open(CASES, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("== "):
                current = {"name": line[3:], "text": b"", "options": {}}
                cases.append(current)
            elif current is None or "expect" in current:
                continue
            elif line == "-- adjusted":
                current["options"]["adjusted"] = True
            elif line.startswith("-- date-format "):
                current["options"]["date_format"] = line[len("-- date-format "):]
            elif line.startswith("-> "):
                current["expect"] = line[3:]
            else:
                current["text"] += _decode(line) + b"\n"
    return cases


class ReaderTable(unittest.TestCase):
    def setUp(self):
        support.program()  # skips without the program
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_every_form_of_the_table(self):
        cases = file_cases()
        self.assertGreater(len(cases), 30)
        refs = {}
        for k, case in enumerate(cases):
            with self.subTest(case["name"]):
                path = os.path.join(self.folder, "f%d.csv" % k)
                with open(path, "wb") as f:
                    f.write(case["text"])
                verdict, _, rest = case["expect"].partition(" ")
                if verdict == "error":
                    line, _, reason = rest.partition(" ")
                    with self.assertRaises(qelvane.CsvError) as ctx:
                        qelvane.read_bars(path, **case["options"])
                    self.assertEqual(ctx.exception.line, int(line))
                    self.assertIn(reason, ctx.exception.reason)
                    continue
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    bars = qelvane.read_bars(path, **case["options"])
                self.assertEqual(any("read in reverse" in str(w.message) for w in caught),
                                 case["name"] == "newest first")
                if verdict == "ok":
                    refs[case["name"]] = bars
                else:
                    self.assertEqual(bars, refs[rest[len("same "):] if rest.startswith("same ") else rest])

    def test_a_path_that_looks_like_an_option_is_a_path(self):
        saved = os.getcwd()
        os.chdir(self.folder)
        self.addCleanup(os.chdir, saved)
        shutil.copy(support.data_file("aapl_daily_2013.csv"), "--help.csv")
        shutil.copy(support.data_file("aapl_daily_2013.csv"), "-x.csv")
        want = qelvane.read_csv(support.data_file("aapl_daily_2013.csv"))
        self.assertEqual(qelvane.read_csv("--help.csv"), want)
        self.assertEqual(qelvane.read_bars("-x.csv", adjusted=False)[-1][4], want[-1][3])
        if support.HAVE_PANDAS:
            self.assertEqual(len(qelvane.values("-x.csv", ["KRI"])), len(want))
            self.assertEqual(len(qelvane.scan("--help.csv")), len(qelvane.scan(want)))

    def test_read_csv_gives_the_prices_the_program_scans(self):
        bars = qelvane.read_bars(support.data_file("btcusd_h4.csv"))
        self.assertEqual(bars[0].time, datetime.datetime(2016, 5, 18, 4, 0))
        self.assertEqual(qelvane.read_csv(support.data_file("btcusd_h4.csv"))[5], tuple(bars[5][1:5]))


@unittest.skipUnless(support.HAVE_PANDAS, "pandas is not installed")
class StudyValues(unittest.TestCase):
    def test_zorvin_bands_are_the_averages_of_the_bars(self):
        import numpy as np
        frame = qelvane.values(support.sample_file(), ["Zorvin Bands", "KRI"])
        self.assertEqual(len(frame), len(qelvane.read_csv(support.sample_file())))
        for col in ("OuterU", "InnerU", "InnerL", "OuterL", "KRI"):
            self.assertIn(col, frame.columns)
        self.assertTrue(frame["OuterU"].iloc[:197].isna().all())
        high = frame["High"].astype(np.float32).astype(float)
        low = frame["Low"].astype(np.float32).astype(float)
        wide = ((high - low) * 3.14).astype(np.float32).astype(float).rolling(144).mean()
        narrow = ((high - low) * 1.618).astype(np.float32).astype(float).rolling(144).mean()
        top, bottom = high.rolling(34).mean(), low.rolling(34).mean()
        drawn = slice(197, None)
        for col, want in (("OuterU", top + wide), ("InnerU", top + narrow),
                          ("InnerL", bottom - narrow), ("OuterL", bottom - wide)):
            err = ((frame[col] - want).abs() / want).iloc[drawn].max()
            self.assertLess(err, 1e-5, col)

    def test_inputs_by_name(self):
        short = qelvane.values(support.sample_file(), "Dorn RSI", {"Dorn RSI Length": 5})
        default = qelvane.values(support.sample_file(), "Dorn RSI")
        self.assertFalse(short["Dorn RSI"].equals(default["Dorn RSI"]))
        with self.assertRaisesRegex(ValueError, "no input"):
            qelvane.values(support.sample_file(), "Dorn RSI", {"Length of nothing": 5})

    def test_a_newest_first_frame_scans_as_the_oldest_first_one(self):
        import pandas as pd
        bars = qelvane.read_bars(support.sample_file())
        frame = pd.DataFrame([b[1:5] for b in bars], columns=["Open", "High", "Low", "Close"],
                             index=pd.DatetimeIndex([b.time for b in bars]))
        want = qelvane.scan(frame)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = qelvane.scan(frame.iloc[::-1])
        self.assertTrue(any("reverse" in str(w.message) for w in caught))
        self.assertTrue(got.equals(want))
        self.assertTrue((got["start"] <= got["end"]).all())
        with self.assertRaises(ValueError):
            qelvane.scan(frame.iloc[[0, 2, 1] + list(range(3, len(frame)))])


if __name__ == "__main__":
    unittest.main()
