"""Kirrane, DornRSI and RSITolm through the binding."""

import gc
import unittest

import qelvane
from tests import support

FAMILIES = (qelvane.Kirrane, qelvane.DornRSI, qelvane.RSITolm)


def run(cls, bars, period=14):
    with cls(period) as osc:
        for b in bars:
            osc.add(*b)
        return osc.values()


class Oscillators(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bars = qelvane.read_csv(support.sample_file())[-600:]

    def test_values_lie_in_their_ranges(self):
        k = run(qelvane.Kirrane, self.bars)
        self.assertEqual(set(k), {"kri", "dot", "raw"})
        self.assertIn(k["dot"], (-1.0, 0.0, 1.0))
        self.assertTrue(0.0 < k["kri"] < 100.0, k)
        t = run(qelvane.RSITolm, self.bars)
        self.assertTrue(0.0 < t["rs"] < 100.0, t)
        for values in (t, run(qelvane.DornRSI, self.bars)):
            self.assertEqual(set(values), {"rs", "csh", "csl", "alert_state", "bull_bear_state"})
            self.assertIn(values["bull_bear_state"], (0, 1, 2, 3))
            self.assertIn(values["alert_state"], range(7))

    def test_updates_of_the_newest_bar_do_not_compound(self):
        # Ticks that end where the bar ends leave the values of that bar sent once.
        last = self.bars[-1]
        o, h, l, c = last
        for cls in FAMILIES:
            with self.subTest(cls.__name__):
                want = run(cls, self.bars)
                with cls(14) as osc:
                    for b in self.bars[:-1]:
                        osc.add(*b)
                    osc.add(o, o, o, o)
                    osc.update(o, h, o, (o + h) / 2)
                    osc.update(o, h, l, l)
                    osc.update(*last)
                    osc.update(*last)
                    self.assertEqual(osc.values(), want)

    def test_period_changes_the_values(self):
        for cls in FAMILIES:
            with self.subTest(cls.__name__):
                self.assertNotEqual(run(cls, self.bars, 9), run(cls, self.bars, 21))

    def test_refused_bar_changes_nothing(self):
        for cls in FAMILIES:
            with self.subTest(cls.__name__), cls(14) as osc:
                for b in self.bars[:100]:
                    osc.add(*b)
                before = osc.values()
                with self.assertRaises(qelvane.RefusedError) as ctx:
                    osc.add(1.0, float("nan"), 1.0, 1.0)
                self.assertEqual(ctx.exception.code, -1)
                with self.assertRaises(qelvane.RefusedError):
                    osc.update(1.0, 1.0, 1.0, float("inf"))
                self.assertEqual(osc.values(), before)

    def test_closed_engines_raise_and_free_their_slot(self):
        gc.collect()
        for cls in FAMILIES:
            with self.subTest(cls.__name__):
                with cls(14) as osc:
                    h = osc.handle
                with self.assertRaises(qelvane.ClosedError):
                    osc.values()
                with self.assertRaises(qelvane.ClosedError):
                    osc.add(1, 2, 0.5, 1.5)
                with cls(14) as again:
                    self.assertEqual(again.handle, h)


if __name__ == "__main__":
    unittest.main()
