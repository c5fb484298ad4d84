"""outcomes() of the binding: the follower on hand-made bars, and the whole replay against
`qelvane outcomes` of the built program."""

import csv
import io
import json
import math
import unittest

import qelvane
from qelvane.outcomes import Follower, timeout_limit, wilson
from tests import support

# (what, direction, bars as (high, low), time-out bars, outcome, ambiguous, T2, to T1, to stop)
CASES = [
    ("rise through T1, then T2", 1, [(103, 100), (106, 101), (108, 104), (111, 107)], 100, "T1",
     False, True, 2, None),
    ("stopped", 1, [(102, 99), (101, 94.5)], 100, "stop", False, False, None, 2),
    ("timed out", 1, [(104, 97), (103, 96), (104.9, 95.1), (130, 50)], 3, "timeout", False, False,
     None, None),
    ("one bar reaches the stop and T1", 1, [(102, 99), (106, 94)], 100, "stop", True, False, None,
     2),
    ("still open when the data ends", 1, [(102, 99), (104, 98)], 100, "open", False, False, None,
     None),
    ("bearish: falls through T1 and T2", -1, [(100, 96), (99, 94), (98, 89)], 100, "T1", False,
     True, 2, None),
]


class Follow(unittest.TestCase):
    def test_hand_made_series(self):
        for what, d, bars, limit, outcome, ambiguous, t2, to_t1, to_stop in CASES:
            with self.subTest(what):
                if d > 0:  # D 100, stop 95, T1 105, T2 110, entry 101
                    f = Follower(1, 101, 100, 95, 105, 110, limit)
                else:  # the mirror, entry 99
                    f = Follower(-1, 99, 100, 105, 95, 90, limit)
                for high, low in bars:
                    if not f.step(high, low):
                        break
                self.assertEqual(f.outcome, outcome)
                self.assertEqual(f.ambiguous, ambiguous)
                self.assertEqual(f.t2_reached, t2)
                self.assertEqual(f.bars_to_t1, to_t1)
                self.assertEqual(f.bars_to_stop, to_stop)
                self.assertEqual(f.risk, 5)

    def test_time_out_and_wilson(self):
        self.assertEqual(timeout_limit(40), 120)
        self.assertEqual(timeout_limit(-41, 0.5), 21)
        self.assertEqual(timeout_limit(40, 3, 7), 7)
        rate, lo, hi = wilson(5, 10)
        self.assertAlmostEqual(lo, 0.236593, places=6)
        self.assertAlmostEqual(hi, 0.763407, places=6)
        self.assertTrue(math.isnan(wilson(0, 0)[0]))


def _number(text):
    return float("nan") if text in ("", None) else float(text)


@unittest.skipUnless(support.HAVE_PANDAS,
                     "pandas is missing from this interpreter (Debian's python3-pandas is in "
                     "/usr/bin/python3)")
class MatchesProgram(unittest.TestCase):
    def test_table_and_patterns_equal_the_program(self):
        path = support.data_file("eurusd_h1.csv")
        want = json.loads(support.run_program("outcomes", "--json", "--bars", "900", path))
        got = qelvane.outcomes(path, total_bars=900)
        self.assertEqual(len(got.table), len(want["groups"]))
        for (_, row), w in zip(got.table.iterrows(), want["groups"]):
            for column, value in w.items():
                g = row[column]
                if column == "symbol":
                    self.assertEqual(g, value or "")
                elif value is None:
                    self.assertTrue(isinstance(g, float) and math.isnan(g), column)
                elif isinstance(value, str):
                    self.assertEqual(g, value, column)
                else:
                    self.assertAlmostEqual(float(g), value, places=8, msg=column)
        self.assertGreater(want["groups"][-1]["count"], 5)

        import os
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            rows_file = os.path.join(tmp, "rows.csv")
            support.run_program("outcomes", "--bars", "900", "--patterns", rows_file, path)
            with open(rows_file, newline="") as f:
                rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), len(got.patterns))
        for (_, g), w in zip(got.patterns.iterrows(), rows):
            for column in ("type", "direction", "outcome", "seen_date", "start_date",
                           "end_date", "completion_point", "completion_date"):
                self.assertEqual(str(g[column]), w[column], column)
            for column in ("seen_bar", "entry", "risk", "pattern.D.PValue", "pattern.Stop",
                           "pattern.T1", "pattern.T2", "stop", "T1", "T2", "bars_to_t1",
                           "bars_to_stop", "mfe", "mae", "pattern.ID", "pattern.PStart",
                           "pattern.PEnd", "completion_price", "r_completion", "seen_risk",
                           "r_seen"):
                a, b = _number(g[column]), _number(w[column])
                if math.isnan(b):
                    self.assertTrue(math.isnan(a), column)
                else:
                    self.assertAlmostEqual(a, b, delta=1e-5 * max(1.0, abs(b)), msg=column)

    def test_a_watch_list_and_a_dataframe(self):
        import pandas as pd
        frame = pd.read_csv(support.data_file("aapl_daily_2013.csv"), index_col=0)
        short = frame.iloc[:15]
        got = qelvane.outcomes({"AAPL": frame, "SHORT": short}, by_symbol=True)
        # The short series adds nothing, not even an error: only the total row of its own.
        short_rows = got.table[got.table["symbol"] == "SHORT"]
        self.assertEqual(list(short_rows["pattern"]), ["Total"])
        self.assertEqual(int(short_rows["count"].iloc[0]), 0)
        self.assertEqual(set(got.patterns["symbol"]), {"AAPL"} if len(got.patterns) else set())
        self.assertTrue(set(got.patterns["outcome"]) <= {"T1", "stop", "timeout", "open"})


if __name__ == "__main__":
    unittest.main()
