"""scan_many() on local programs and on a Dask cluster of worker processes."""

import json
import os
import shutil
import stat
import tempfile
import unittest

import qelvane
from tests import support

try:
    from dask.distributed import Client, LocalCluster
    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False


def files():
    return [support.data_file(n) for n in ("aapl_daily_2013.csv", "eurusd_h1.csv", "spx_daily.csv",
                                           "btcusd_h4.csv")]


def as_records(result):
    """(item, symbol, list, index, (ID, PEnd) or None, error) of scan_many's rows."""
    if isinstance(result, list):
        return [(r["item"], r["symbol"], r.get("list"), r.get("index"),
                 None if "pattern" not in r else (r["pattern"]["ID"], r["pattern"]["PEnd"]),
                 r.get("error")) for r in result]
    out = []
    for r in result.to_dict("records"):
        error = r["error"] if isinstance(r["error"], str) else None
        out.append((int(r["item"]), r["symbol"], None if error else r["list"],
                    None if error else int(r["index"]),
                    None if error else (int(r["ID"]), int(r["PEnd"])), error))
    return out


def expected(items, *options):
    """The same rows from the program's own records, file by file."""
    out = []
    for k, path in enumerate(items):
        for line in support.run_program("scan", "--jobs", "1", *options, path).splitlines():
            r = json.loads(line)
            out.append((k, r["symbol"], r["list"], r["index"],
                        (r["pattern"]["ID"], r["pattern"]["PEnd"]), None))
    return out


def fake_program(folder, body):
    """A program that runs `body` (sh) and then the real one with the same arguments."""
    path = os.path.join(folder, "qelvane")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n%s\nexec '%s' \"$@\"\n" % (body, support.program()))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class ScanManyLocally(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def use_program(self, path):
        saved = os.environ.get("QELVANE_PROGRAM")
        os.environ["QELVANE_PROGRAM"] = path
        self.addCleanup(lambda: os.environ.pop("QELVANE_PROGRAM") if saved is None
                        else os.environ.__setitem__("QELVANE_PROGRAM", saved))

    def test_same_rows_as_the_program_in_input_order(self):
        items = files()
        want = expected(items, "--bars", "1500", "--set", "gartley=no")
        self.assertGreater(len(want), 10)
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                got = as_records(qelvane.scan_many(items, jobs=jobs, total_bars=1500, gartley=False))
                self.assertEqual(got, want)

    def test_timeframes_as_the_program_resamples(self):
        items = [files()[1], files()[3]]  # hourly and 4-hourly
        want = expected(items, "--timeframe", "4h,1d")
        got = qelvane.scan_many(items, jobs=2, timeframe=["4h", "1d"])
        self.assertEqual(as_records(got), want)
        self.assertEqual(set(got["timeframe"]), {"4h", "1d"})
        bars = qelvane.read_bars(files()[1], timeframe="1d")
        self.assertEqual(len(bars), len(support.run_program("values", "--timeframe", "1d",
                                                            files()[1]).splitlines()) - 1)
        self.assertTrue(all(b.time.hour == 0 for b in bars))
        with self.assertRaises(ValueError):
            qelvane.read_bars(files()[1], timeframe="4h,1d")

    def test_a_failing_item_is_an_error_record_and_the_others_stay(self):
        bad = os.path.join(self.folder, "bad.csv")
        with open(bad, "w") as f:
            f.write("Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,x\n")
        items = [files()[0], bad, os.path.join(self.folder, "missing.csv"), self.folder, files()[2]]
        got = as_records(qelvane.scan_many(items, jobs=2))
        errors = [g for g in got if g[5] is not None]
        self.assertEqual([e[0] for e in errors], [1, 2, 3])
        self.assertIn("bad.csv:2: Close", errors[0][5])
        self.assertEqual({g[0] for g in got if g[5] is None}, {0, 4})

    def test_bad_settings_raise_once_before_any_item_is_scanned(self):
        marker = os.path.join(self.folder, "ran")
        self.use_program(fake_program(self.folder, "touch '%s'" % marker))
        for settings in ({"no_such_setting": True}, {"deep_crab": "maybe"}, {"abcd": 1},
                         {"max_length": 2**32 + 30}, {"min_length": -5},
                         {"strict_atrs": float("nan")}, {"potential_logic": 2.5},
                         {"min_length": 500, "max_length": 100}, {"timeframe": "2h"},
                         {"timeframe": ["4h", "4"]}):
            with self.subTest(settings=settings):
                with self.assertRaises(ValueError):
                    qelvane.scan_many(files() * 3, jobs=3, **settings)
                with self.assertRaises(ValueError):
                    qelvane.scan(files()[0], **settings)
        self.assertFalse(os.path.exists(marker))

    def test_switches_take_the_programs_words(self):
        items = [files()[1]]
        off = as_records(qelvane.scan_many(items, jobs=1, deep_crab=False, bat="No"))
        self.assertEqual(as_records(qelvane.scan_many(items, jobs=1, deep_crab="no", bat="NO")), off)
        self.assertEqual(off, expected(items, "--set", "deep-crab=no", "--set", "bat=no"))
        self.assertNotEqual(off, as_records(qelvane.scan_many(items, jobs=1, deep_crab="yes")))

    def test_a_killed_program_is_run_again_and_a_file_that_kills_it_twice_is_an_error(self):
        victim = os.path.join(self.folder, "victim.csv")
        shutil.copy(files()[0], victim)
        items = [files()[1], victim, files()[2], files()[0]]
        clean = as_records(qelvane.scan_many(items, jobs=2))
        once = os.path.join(self.folder, "killed-once")
        # Killed the first time it is given the victim, then as it should be.
        self.use_program(fake_program(self.folder, 'case "$*" in *victim*) [ -e "%s" ] || '
                                      '{ touch "%s"; kill -9 $$; } ;; esac' % (once, once)))
        self.assertEqual(as_records(qelvane.scan_many(items, jobs=2)), clean)
        self.assertTrue(os.path.exists(once))
        # Killed whenever it is given the victim: only the victim is lost.
        self.use_program(fake_program(self.folder, 'case "$*" in *victim*) kill -9 $$ ;; esac'))
        got = as_records(qelvane.scan_many(items, jobs=2))
        self.assertEqual([g for g in got if g[0] != 1], [c for c in clean if c[0] != 1])
        [lost] = [g for g in got if g[0] == 1]
        self.assertRegex(lost[5], "killed by SIGKILL")


@unittest.skipUnless(HAVE_DASK or os.environ.get("QELVANE_REQUIRE_DASK") == "1",
                     "dask.distributed is not installed")
class ScanManyOnACluster(unittest.TestCase):
    def test_a_local_cluster_of_two_worker_processes_gives_the_local_rows(self):
        import pandas as pd

        items = files()
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        self.addCleanup(cluster.close)
        client = Client(cluster)
        self.addCleanup(client.close)
        local = qelvane.scan_many(items, jobs=1, total_bars=1200)
        pd.testing.assert_frame_equal(qelvane.scan_many(items, client=client, total_bars=1200),
                                      local)
        self.assertEqual(len({pid for pid in client.run(os.getpid).values()}), 2)
        # Frames sent to the workers, scattered beforehand or inside the tasks.
        frames = []
        for path in items:
            bars = qelvane.read_bars(path)
            df = pd.DataFrame([b[1:5] for b in bars], columns=["Open", "High", "Low", "Close"],
                              index=pd.DatetimeIndex([b.time for b in bars]))
            df.attrs["symbol"] = os.path.splitext(os.path.basename(path))[0]
            frames.append(df)
        for sent in (frames, client.scatter(frames)):
            pd.testing.assert_frame_equal(qelvane.scan_many(sent, client=client, total_bars=1200),
                                          local)


if __name__ == "__main__":
    unittest.main()
