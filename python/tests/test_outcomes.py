"""outcomes() of the binding: the program's own outcomes, for every form of series the binding
takes."""

import csv
import io
import json
import math
import unittest

import qelvane
from tests import support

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
        # Every column of the program's file, in its order.
        self.assertEqual(list(got.patterns.columns), list(rows[0].keys()))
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
        # The frame's own labels as dates; the same patterns as the file itself.
        self.assertTrue(set(got.patterns["seen_date"]) <= set(frame.index))
        by_file = qelvane.outcomes([support.data_file("aapl_daily_2013.csv")])
        self.assertEqual(list(by_file.patterns["pattern.ID"]), list(got.patterns["pattern.ID"]))
        self.assertEqual(list(by_file.patterns["seen_date"]), list(got.patterns["seen_date"]))
        bars = qelvane.read_csv(support.data_file("aapl_daily_2013.csv"))
        seq = qelvane.outcomes(bars)
        self.assertEqual(list(seq.patterns["pattern.ID"]), list(got.patterns["pattern.ID"]))
        self.assertTrue(seq.patterns["seen_date"].isna().all())

    def test_bad_arguments_are_refused_before_the_program_runs(self):
        path = support.data_file("aapl_daily_2013.csv")
        for kwargs in ({"timeout_factor": 0}, {"timeout_bars": 0}, {"total_bars": -1},
                       {"gartley": "maybe"}, {"wolfe": True}):
            with self.subTest(**kwargs), self.assertRaises(ValueError):
                qelvane.outcomes(path, **kwargs)


if __name__ == "__main__":
    unittest.main()
