"""PatternEngine: the pattern-engine exports through the binding."""

import ctypes
import gc
import math
import os
import subprocess
import sys
import unittest

import qelvane
from qelvane import _library
from tests import support


def fed_engine(bars, **settings):
    e = qelvane.PatternEngine(**settings)
    for j, b in enumerate(bars):
        e.feed(*[ctypes.c_float(x).value for x in b], j)
    return e


def flat_value_of(pattern, name):
    if "." in name:
        point, field = name.split(".")
        v = pattern[point][field]
    else:
        v = pattern[name]
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    return float("nan") if v is None else float(v)


class Patterns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bars = qelvane.read_csv(support.sample_file())
        cls.engine = fed_engine(bars[-1000:])
        cls.confirmed = cls.engine.primary_scan()
        cls.forming = cls.engine.secondary_scan()
        # A history that ends on a pending pattern.
        cls.short = fed_engine(bars[:139])
        cls.short.primary_scan()
        cls.short_forming = cls.short.secondary_scan()

    @classmethod
    def tearDownClass(cls):
        cls.engine.close()
        cls.short.close()

    def test_counts_after_the_scans(self):
        c = self.engine.counts()
        self.assertEqual(c["quotes"], 1000)
        self.assertEqual(c["confirmed"], self.confirmed)
        self.assertGreater(self.confirmed, 0)
        self.assertGreater(c["pivots"], 100)
        self.assertGreater(c["partial"], 0)
        self.assertEqual(self.short_forming, 20)
        self.assertEqual(self.short.count("pending"), 1)
        self.assertIn(self.forming, (0, 10, 20))

    def test_flat_form_and_json_agree_item_by_item(self):
        cases = [(self.engine, "confirmed", i) for i in range(self.engine.count("confirmed"))]
        cases.append((self.short, "pending", 0))
        for engine, which, idx in cases:
            p = engine.pattern(which, idx)
            self.assertEqual(len(p), 65)
            flat = engine.flat(which, idx)
            self.assertEqual(len(flat), 57)
            for name, value in zip(qelvane.FLAT_FIELDS, flat):
                want = flat_value_of(p, name)
                if math.isnan(want):
                    self.assertTrue(math.isnan(value), name)
                else:
                    # The JSON text carries 15 significant digits.
                    self.assertEqual(float("%.15g" % value), want,
                                     "%s %d: %s" % (which, idx, name))

    def test_confirmed_patterns_are_sound(self):
        for p in self.engine.patterns(qelvane.CONFIRMED):
            self.assertIn(p["Pattern"], qelvane.PATTERN_TYPES)
            self.assertIn(p["PType"], (1, -1))
            # Bullish patterns complete at a low: stop below D, targets above it.
            d, sign = p["D"]["PValue"], p["PType"]
            self.assertEqual(p["D"]["PType"], -sign)
            self.assertLess(sign * p["Stop"], sign * d)
            self.assertGreater(sign * p["T1"], sign * d)
            self.assertLessEqual(p["PStart"], p["PEnd"])
            self.assertLess(p["PEnd"], 1000)

    def test_lists_by_code_or_name_and_bad_positions(self):
        self.assertEqual(self.engine.pattern(100, 0), self.engine.pattern("Confirmed", 0))
        n = self.engine.count("confirmed")
        with self.assertRaises(IndexError):
            self.engine.pattern("confirmed", n)
        with self.assertRaises(IndexError):
            self.engine.flat("confirmed", -1)
        with self.assertRaises(ValueError):
            self.engine.pattern(150, 0)
        with self.assertRaises(ValueError):
            self.engine.count("partial")

    def test_standard_label_ratios(self):
        e = self.engine
        self.assertEqual(e.pretty_bcab(0.5, 0), 0.5)
        self.assertEqual(e.pretty_cdbc(0.5, 0), 2.0)
        self.assertEqual(e.pretty_cdbc(0.9, 2.879), 3.14)
        self.assertEqual(e.pretty_cdbc(0.3, 2.879), 2.618)
        self.assertEqual(e.pretty_dedc(1.809, 0, 0), 1.618)
        self.assertEqual(e.pretty_deda(0, 1.01, 0), 1.13)
        self.assertEqual(e.pretty_baxa(0, 0, 1.6), 1.618)


class EngineUse(unittest.TestCase):
    def test_closing_frees_the_slot_and_later_calls_raise(self):
        gc.collect()
        with qelvane.PatternEngine() as e:
            h = e.handle
        self.assertTrue(e.closed)
        with self.assertRaises(qelvane.ClosedError):
            e.add_quote(1, 2, 0.5, 1.5, 0)
        e.close()  # closing twice is harmless
        with qelvane.PatternEngine() as again:
            self.assertEqual(again.handle, h)  # the lowest empty slot is reused

    def test_collected_engine_gives_its_slot_back(self):
        gc.collect()
        e = qelvane.PatternEngine()
        h = e.handle
        del e
        gc.collect()
        with qelvane.PatternEngine() as again:
            self.assertEqual(again.handle, h)

    def test_non_finite_price_is_refused_with_its_code(self):
        with qelvane.PatternEngine() as e:
            e.add_quote(10, 11, 9, 10.5, 0)
            for bad in (float("nan"), float("inf"), -float("inf")):
                with self.assertRaises(qelvane.RefusedError) as ctx:
                    e.add_quote(10, bad, 9, 10.5, 1)
                self.assertEqual((ctx.exception.function, ctx.exception.code), ("addQuote", -1))
                with self.assertRaises(qelvane.RefusedError):
                    e.update_quote(10, 11, bad, 10.5, 0)
            self.assertEqual(e.counts()["quotes"], 1)
            self.assertIsInstance(ctx.exception, ValueError)

    def test_integers_beyond_int32_are_refused_not_wrapped(self):
        with qelvane.PatternEngine() as e:
            for bar in (2**32 + 5, 2**31, -2**31 - 1, 2**64):
                with self.assertRaises(ctypes.ArgumentError) as ctx:
                    e.add_quote(10, 11, 9, 10.5, bar)
                self.assertIn("32-bit", str(ctx.exception))
                with self.assertRaises(ctypes.ArgumentError):
                    e.set_current_bar(bar)
            self.assertEqual(e.counts()["quotes"], 0)
            e.add_quote(10, 11, 9, 10.5, 2**31 - 1)
            e.add_quote(10, 11, 9, 10.5, -2**31)
            self.assertEqual(e.counts()["quotes"], 2)
        with self.assertRaises(ctypes.ArgumentError):
            qelvane.Kirrane(2**32 + 14)
        with self.assertRaises(ctypes.ArgumentError):
            _library.library().getQuoteCount(2**32)

    def test_update_replaces_the_newest_bar(self):
        with qelvane.PatternEngine() as e:
            e.add_quote(10, 11, 9, 10.5, 0)
            for _ in range(3):
                e.update_quote(10, 12, 9, 11.5, 0)
            self.assertEqual(e.counts()["quotes"], 1)

    def test_pivot_needs_five_bars_and_scan_needs_partials(self):
        with qelvane.PatternEngine() as e:
            # The bar before the newest is tested against one bar on each side, but only once
            # five bars are stored.
            for j, (h, l) in enumerate([(10, 9), (11, 10), (12, 11), (15, 14)]):
                e.add_quote(l, h, l, h, j)
            self.assertFalse(e.check_for_pivot())
            e.add_quote(11, 12, 11, 12, 4)
            self.assertTrue(e.check_for_pivot())  # bar 3, a swing high
            self.assertEqual(e.counts()["pivots"], 1)
            self.assertEqual(e.primary_scan(), 0)
            with self.assertRaises(qelvane.RefusedError) as ctx:
                e.secondary_scan()
            self.assertEqual(ctx.exception.code, -1)
            self.assertEqual(e.confirmed_alert(), 0)
            self.assertEqual(e.pending_alert(), 0)

    def test_settings_reach_the_engine(self):
        bars = qelvane.read_csv(support.sample_file())[-1000:]
        with fed_engine(bars) as e:
            e.primary_scan()
            shown = {p["Pattern"] for p in e.patterns("confirmed") if p["Active"]}
        switches = {2: "butterfly", 3: "crab", 33: "deep_crab", 4: "gartley", 44: "gartley",
                    5: "bat", 6: "alt_bat", 7: "shark", 8: "five_o"}
        tried = 0
        for t in sorted(shown & set(switches)):
            with fed_engine(bars, **{switches[t]: False}) as e:
                e.primary_scan()
                types = {p["Pattern"] for p in e.patterns("confirmed") if p["Active"]}
                self.assertNotIn(t, types, switches[t])
                self.assertFalse(e.settings()[switches[t]])
                tried += 1
        self.assertGreater(tried, 0)
        with fed_engine(bars, bullish=False, bearish=False) as e:
            e.primary_scan()
            self.assertFalse([p for p in e.patterns("confirmed") if p["Active"]])

    def test_settings_arrays_and_names(self):
        with qelvane.PatternEngine() as e:
            s = e.settings(**{"max-length": 500, "5-0": False})
            self.assertEqual(s["max_length"], 500)
            self.assertFalse(s["five_o"])
            with self.assertRaises(TypeError):
                e.settings(wolfe_wave=True)
            with self.assertRaises(ValueError):
                e.set_boolean_params([1.0] * 16)
            with self.assertRaises(qelvane.FailureError) as ctx:
                e.set_non_boolean_params([3, 1.5, float("nan"), 2000, 2, 30, 300])
            self.assertEqual((ctx.exception.function, ctx.exception.code),
                             ("setNonBooleanParams", -2))


class LibraryLookup(unittest.TestCase):
    def test_variable_names_the_file_or_its_folder(self):
        lib = qelvane.library_path()
        saved = os.environ.get(_library.ENV_VARIABLE)
        self.addCleanup(self._restore, saved)
        os.environ[_library.ENV_VARIABLE] = os.path.dirname(lib)
        self.assertEqual(_library.candidate_paths(), [os.path.join(os.path.dirname(lib),
                                                                   _library.LIBRARY_FILE)])
        os.environ[_library.ENV_VARIABLE] = lib
        self.assertEqual(_library.candidate_paths(), [lib])

    def test_a_wrong_variable_is_reported(self):
        env = dict(os.environ, **{_library.ENV_VARIABLE: "/nonexistent/libqelcore_64.so"})
        done = subprocess.run([sys.executable, "-c", "import qelvane; qelvane.PatternEngine()"],
                              cwd=os.path.dirname(support.HERE), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("QELVANE_LIBRARY", done.stderr)

    @staticmethod
    def _restore(saved):
        if saved is None:
            os.environ.pop(_library.ENV_VARIABLE, None)
        else:
            os.environ[_library.ENV_VARIABLE] = saved


if __name__ == "__main__":
    unittest.main()
