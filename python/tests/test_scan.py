"""scan() of the binding against `qelvane scan` of the built program."""

import collections
import json
import os
import shutil
import tempfile
import unittest

import qelvane
from tests import support


def program_lines(path, *options):
    return [json.loads(line) for line in support.run_program("scan", *options, path).splitlines()]


def binding_records(path, **kwargs):
    symbol = os.path.splitext(os.path.basename(path))[0]
    return qelvane.scan(qelvane.read_csv(path), symbol=symbol, **kwargs)


def iter_that_must_not_be_read():
    raise AssertionError("the bars were read")
    yield


class ScanMatchesProgram(unittest.TestCase):
    def assertSame(self, path, options=(), **kwargs):
        want = program_lines(path, *options)
        got = binding_records(path, **kwargs)
        self.assertEqual(len(got), len(want), path)
        for k, (g, w) in enumerate(zip(got, want)):
            # The program's lines also place the pattern in the file (type, dates, points).
            self.assertEqual(g, {key: w[key] for key in g}, "%s: pattern line %d differs" % (path, k))
        return got

    def test_every_price_file_with_default_settings(self):
        files = sorted(f for f in os.listdir(support.data_dir()) if f.endswith(".csv"))
        self.assertGreaterEqual(len(files), 3)
        total = 0
        for name in files + [support.sample_file()]:
            path = name if os.path.isabs(name) else support.data_file(name)
            with self.subTest(file=os.path.basename(path)):
                total += len(self.assertSame(path))
        self.assertGreater(total, 10)

    def test_settings_by_name_as_the_program_takes_them(self):
        path = support.data_file("eurusd_h1.csv")
        options = ["--bars", "3000", "--set", "gartley=no", "--set", "bearish=no",
                   "--set", "max-length=500", "--set", "potential-logic=1",
                   "--set", "5-0=no", "--set", "points-shared=1"]
        got = self.assertSame(path, options, total_bars=3000, gartley=False, bearish=False,
                              max_length=500, potential_logic=1, points_shared=1,
                              **{"5-0": False})
        shown = [r["pattern"] for r in got if r["list"] == "confirmed" and r["pattern"]["Active"]]
        self.assertTrue(shown, "the settings leave no pattern to compare")
        # Switched-off directions and types may stay in the confirmed list, hidden.
        for p in shown:
            self.assertEqual(p["PType"], 1)
            self.assertNotIn(p["Pattern"], (4, 44, 8))

    def test_nothing_to_scan_for_pending_is_an_empty_list(self):
        # 21 bars hold no partial pattern; with pending and potential off nothing is looked for.
        # Neither is a failure, in the program or in the binding.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        short = os.path.join(folder, "short.csv")
        with open(support.data_file("aapl_daily_2013.csv")) as f:
            lines = f.readlines()
        with open(short, "w") as f:
            f.writelines(lines[:22])
        self.assertEqual(self.assertSame(short), [])
        self.assertEqual(self.assertSame(short, every_bar=True, options=["--every-bar"]), [])
        got = self.assertSame(support.data_file("eurusd_h1.csv"),
                              ["--set", "pending=no", "--set", "potential=no"],
                              pending=False, potential=False)
        self.assertTrue(got)
        self.assertEqual({r["list"] for r in got}, {"confirmed"})

    def test_contradictory_settings_are_refused_before_any_bar(self):
        with self.assertRaisesRegex(ValueError, "min_length .* max_length"):
            qelvane.scan(iter_that_must_not_be_read(), min_length=500, max_length=100)
        with self.assertRaisesRegex(ValueError, "min_leg_length .* max_leg_length"):
            qelvane.scan([], min_leg_length=300, max_leg_length=50)
        done = support.run_program_status("scan", "--set", "min-length=500", "--set",
                                          "max-length=100", support.data_file("aapl_daily_2013.csv"))
        self.assertEqual(done.returncode, 2)
        self.assertRegex(done.stderr, "min-length .* max-length")
        self.assertEqual(done.stdout, "")

    def test_pending_and_potential_patterns_on_short_histories(self):
        # The sample cut where a pattern is pending on its newest bar, and where one is potential.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(support.sample_file()) as f:
            lines = f.read().splitlines()
        seen = collections.Counter()
        for bars in (139, 172):
            path = os.path.join(folder, "spx_first_%d.csv" % bars)
            with open(path, "w") as f:
                f.write("\n".join(lines[:bars + 1]) + "\n")
            for r in self.assertSame(path):
                seen[r["list"]] += 1
        self.assertGreater(seen["pending"], 0)
        self.assertGreater(seen["potential"], 0)

    def test_every_bar(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(support.sample_file()) as f:
            lines = f.read().splitlines()
        path = os.path.join(folder, "spx_first_400.csv")
        with open(path, "w") as f:
            f.write("\n".join(lines[:401]) + "\n")
        self.assertTrue(self.assertSame(path, ["--every-bar"], every_bar=True))


class ScanInput(unittest.TestCase):
    def setUp(self):
        self.bars = qelvane.read_csv(support.sample_file())

    def test_newest_bars_only(self):
        # Bar numbers count from the first bar scanned, so the newest 1000 of the file give the
        # same patterns as a file holding only those 1000.
        self.assertEqual(qelvane.scan(self.bars), qelvane.scan(self.bars[-1000:], total_bars=0))
        self.assertNotEqual(qelvane.scan(self.bars, total_bars=500), qelvane.scan(self.bars))

    def test_extra_values_per_bar_are_ignored(self):
        with_volume = [b + (1e6,) for b in self.bars[-300:]]
        self.assertEqual(qelvane.scan(with_volume), qelvane.scan(self.bars[-300:]))

    def test_bad_bars(self):
        with self.assertRaises(ValueError):
            qelvane.scan([(1.0, 2.0, 0.5)])
        bars = list(self.bars[:50])
        bars[20] = (1.0, float("nan"), 0.5, 1.0)
        with self.assertRaises(qelvane.RefusedError) as ctx:
            qelvane.scan(bars)
        self.assertEqual(ctx.exception.code, -1)
        self.assertIn("bar 20", str(ctx.exception))
        with self.assertRaises(TypeError):
            qelvane.scan(self.bars, no_such_setting=True)

    def test_empty_and_tiny_inputs_find_nothing(self):
        self.assertEqual(qelvane.scan([]), [])
        self.assertEqual(qelvane.scan(self.bars[:5]), [])

    def test_read_csv_reports_the_line(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "bad.csv")
        with open(path, "w") as f:
            f.write("Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n2020-01-02,1,x,0.5,1.5\n")
        with self.assertRaisesRegex(ValueError, "line 3"):
            qelvane.read_csv(path)


@unittest.skipUnless(support.HAVE_PANDAS, "pandas is not installed")
class ScanDataFrame(unittest.TestCase):
    def setUp(self):
        import pandas as pd
        self.pd = pd
        self.bars = qelvane.read_csv(support.sample_file())
        self.frame = pd.DataFrame(self.bars, columns=["Open", "HIGH", "low", "Close"],
                                  index=pd.date_range("2000-01-03", periods=len(self.bars)))

    def test_rows_are_the_patterns_of_the_list_form(self):
        records = qelvane.scan(self.bars, symbol="spx")
        df = qelvane.scan(self.frame, symbol="spx")
        self.assertIsInstance(df, self.pd.DataFrame)
        self.assertEqual(len(df), len(records))
        self.assertTrue(len(df) > 0)
        # The program's record first, then the engine's own fields.
        columns = list(df.columns)
        self.assertEqual(columns[:3], ["symbol", "list", "index"])
        for name in ("type", "direction", "shown", "completion_point", "completion_price",
                     "status", "bars_since", "stop", "T1", "T2"):
            self.assertLess(columns.index(name), columns.index("PType"), name)
        self.assertIn("pattern.T1", columns)  # the engine's own, beside the record's
        for name in ("start", "end", "X_date", "A_date", "D_date", "completion_date"):
            self.assertEqual(str(df[name].dtype), "datetime64[ns]", name)
        # A name and a direction word beside each code.
        self.assertEqual(df.groupby("Pattern")["type"].nunique().max(), 1)
        self.assertEqual(df.groupby("type")["Pattern"].nunique().max(), 1)
        offset = len(self.bars) - 1000
        for (_, row), rec in zip(df.iterrows(), records):
            p = rec["pattern"]
            self.assertEqual(row["start"], self.frame.index[offset + p["PStart"]])
            self.assertEqual(row["end"], self.frame.index[offset + p["PEnd"]])
            self.assertEqual(row["D_date"], self.frame.index[offset + p["D"]["PBar"]])
            self.assertEqual(row["D_bar"], offset + p["D"]["PBar"])
            self.assertEqual(row["list"], rec["list"])
            self.assertEqual(row["Pattern"], p["Pattern"])
            self.assertEqual(row["direction"], "bullish" if p["PType"] > 0 else "bearish")
            self.assertEqual(row["D.PBar"], p["D"]["PBar"])
            self.assertEqual(row["D.PValue"], p["D"]["PValue"])
            self.assertEqual(row["Stop"], p["Stop"])

    def test_a_frame_not_indexed_by_time_gives_its_own_labels(self):
        frame = self.frame.reset_index(drop=True)
        frame.index = ["bar%d" % k for k in range(len(frame))]
        by_time = qelvane.scan(self.frame)
        by_label = qelvane.scan(frame)
        self.assertEqual(len(by_label), len(by_time))
        self.assertTrue(len(by_label) > 0)
        for name in ("start", "end", "D_date"):
            want = ["bar%d" % self.frame.index.get_loc(t) for t in by_time[name]]
            self.assertEqual(list(by_label[name]), want, name)
        self.assertEqual(list(by_label["ID"]), list(by_time["ID"]))

    def test_a_path_gives_the_rows_of_its_frame(self):
        path = support.data_file("eurusd_h1.csv")
        bars = qelvane.read_bars(path)
        frame = self.pd.DataFrame([b[1:5] for b in bars], columns=["open", "high", "low", "close"],
                                  index=self.pd.DatetimeIndex([b.time for b in bars]))
        by_path = qelvane.scan(path, total_bars=3000)
        by_frame = qelvane.scan(frame, total_bars=3000, symbol="eurusd_h1")
        self.assertTrue(len(by_path) > 10)
        self.pd.testing.assert_frame_equal(by_path, by_frame)
        # Intraday stamps keep their time of day.
        self.assertTrue((by_path["D_date"].dt.hour != 0).any())

    def test_every_field_of_the_programs_record_is_a_column(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(support.sample_file()) as f:
            lines = f.read().splitlines()
        for bars in (139, 172):  # the sample cut where a pattern is pending, and potential
            with open(os.path.join(folder, "spx_first_%d.csv" % bars), "w") as f:
                f.write("\n".join(lines[:bars + 1]) + "\n")
        paths = [support.data_file("btcusd_h4.csv")] + sorted(
            os.path.join(folder, n) for n in os.listdir(folder))
        want = [r for path in paths for r in program_lines(path, "--bars", "3000")]
        got = qelvane.scan_many(paths, total_bars=3000, jobs=2)
        self.assertEqual(len(got), len(want))
        self.assertEqual(set(got["list"]), {"pending", "potential", "confirmed"})

        def same(value, cell, name):
            if value is None:
                self.assertTrue(cell is None or cell != cell, name)
            elif name.endswith("date") or name in ("start", "end"):
                self.assertEqual(cell, self.pd.Timestamp(value), name)
            else:
                self.assertEqual(cell, value, name)

        for (_, row), rec in zip(got.iterrows(), want):
            for key, value in rec.items():
                if key == "pattern":
                    for k, v in value.items():
                        name = k if k in got.columns and "pattern." + k not in got.columns \
                            else "pattern." + k
                        if not isinstance(v, dict):
                            same(v, row[name], name)
                elif key == "points":
                    for point, fields in value.items():
                        for k, v in fields.items():
                            same(v, row["%s_%s" % (point, k)], "%s_%s" % (point, k))
                elif isinstance(value, dict):
                    for k, v in value.items():
                        same(v, row["%s_%s" % (key, k)], "%s_%s" % (key, k))
                elif value is None and key not in got.columns:
                    # A field that holds an object in other records (the zone).
                    nested = [c for c in got.columns if c.startswith(key + "_")]
                    self.assertTrue(nested, key)
                    self.assertTrue(row[nested].isna().all(), key)
                else:
                    same(value, row[key], key)

    def test_a_bad_row_is_named(self):
        frame = self.frame.copy()
        frame.iloc[20, 1] = float("nan")
        with self.assertRaisesRegex(ValueError, "row 20 of the DataFrame"):
            qelvane.scan(frame)
        got = qelvane.scan_many([self.frame, frame], jobs=2)
        self.assertEqual(list(got[got["error"].notna()]["item"]), [1])
        self.assertRegex(got["error"].dropna().iloc[0], "^row 20 of the DataFrame: High")
        self.assertEqual((got["item"] == 0).sum(), len(qelvane.scan(self.frame)))

    def test_settings_and_volume_column(self):
        frame = self.frame.assign(Volume=1.0)
        off = qelvane.scan(frame, bullish=False, bearish=False)
        self.assertEqual(len(off), len(qelvane.scan(self.bars, bullish=False, bearish=False)))
        self.assertFalse(off[(off["list"] == "confirmed") & off["Active"]].size)
        self.assertEqual(len(qelvane.scan(frame)), len(qelvane.scan(self.bars)))

    def test_missing_column(self):
        with self.assertRaisesRegex(KeyError, "close"):
            qelvane.scan(self.frame.drop(columns=["Close"]))


if __name__ == "__main__":
    unittest.main()
