"""scan_many() on local processes and on a Dask cluster of worker processes."""

import os
import shutil
import tempfile
import unittest

import qelvane
from qelvane.cluster import _scan_item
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
    """Records of scan_many's answer, whether a DataFrame or a list."""
    if isinstance(result, list):
        return [(r["item"], r["symbol"], r.get("list"), r.get("index"),
                 None if "pattern" not in r else (r["pattern"]["ID"], r["pattern"]["PEnd"]),
                 r.get("error")) for r in result]
    return [(int(r["item"]), r["symbol"], r["list"], None if r["index"] != r["index"] else int(r["index"]),
             None if r["error"] is not None and r["error"] == r["error"] else (r["ID"], r["PEnd"]),
             r["error"] if isinstance(r["error"], str) else None)
            for r in result.to_dict("records")]


def expected(items, **settings):
    return [(k, rec["symbol"], rec.get("list"), rec.get("index"),
             (rec["pattern"]["ID"], rec["pattern"]["PEnd"]) if "pattern" in rec else None,
             rec.get("error"))
            for k, item in enumerate(items) for rec in _scan_item(k, item, settings)]


class ScanManyLocally(unittest.TestCase):
    def test_same_rows_as_one_scan_per_file_in_input_order(self):
        items = files()
        want = expected(items, total_bars=1500, every_bar=False, gartley=False)
        self.assertGreater(len(want), 10)
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                got = as_records(qelvane.scan_many(items, jobs=jobs, total_bars=1500, gartley=False))
                self.assertEqual(got, want)
        self.assertEqual([w[0] for w in want], sorted(w[0] for w in want))

    def test_a_failing_item_is_an_error_record_and_the_others_stay(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        bad = os.path.join(folder, "bad.csv")
        with open(bad, "w") as f:
            f.write("Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,x\n")
        items = [files()[0], bad, os.path.join(folder, "missing.csv"), files()[2]]
        got = as_records(qelvane.scan_many(items, jobs=2))
        errors = [g for g in got if g[5] is not None]
        self.assertEqual([e[0] for e in errors], [1, 2])
        self.assertEqual({g[0] for g in got if g[5] is None}, {0, 3})


@unittest.skipUnless(HAVE_DASK or os.environ.get("QELVANE_REQUIRE_DASK") == "1",
                     "dask.distributed is not installed")
class ScanManyOnACluster(unittest.TestCase):
    def test_a_local_cluster_of_two_worker_processes_gives_the_local_rows(self):
        items = files()
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        self.addCleanup(cluster.close)
        client = Client(cluster)
        self.addCleanup(client.close)
        got = as_records(qelvane.scan_many(items, client=client, total_bars=1200))
        self.assertEqual(got, as_records(qelvane.scan_many(items, jobs=1, total_bars=1200)))
        self.assertEqual(len({pid for pid in client.run(os.getpid).values()}), 2)


if __name__ == "__main__":
    unittest.main()
