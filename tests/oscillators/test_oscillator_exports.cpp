/*
 * Holds the exported functions of the engines listed by families() to one contract: slot numbers,
 * return codes, refused prices, period limits and use from several threads. A test opens engines
 * through init, feeds them bars with add and update, then checks return codes or compares
 * snapshots of two engines that should match. Handles are compared with literal slot numbers, so a
 * test that leaves an engine open would shift the numbers the next one expects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/oscillators/oscFamilies.h"

namespace {

using osctest::Family;
using osctest::families;

// Closes every handle a test opened, so each test starts from empty tables.
class Handles {
 public:
  explicit Handles(const Family& f) : _f(f) {}
  ~Handles() {
    // A reused slot is listed twice, as 0 and 1 are in the first test; the second close finds it
    // empty and changes nothing.
    for (int32_t h : _open) _f.close(h);
  }
  int32_t open(int32_t len) {
    const int32_t h = _f.init(len);
    // Negative results are not handles and must not reach close.
    if (h >= 0) _open.push_back(h);
    return h;
  }

 private:
  // Held by reference, so the Family must outlive this object.
  const Family& _f;
  std::vector<int32_t> _open;
};

TEST(OscillatorExports, LowestEmptySlotIsReused) {
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    Handles hs(f);
    ASSERT_EQ(hs.open(14), 0);
    ASSERT_EQ(hs.open(14), 1);
    ASSERT_EQ(hs.open(14), 2);
    EXPECT_EQ(f.close(1), 1);
    EXPECT_EQ(f.close(1), 1);  // already empty: still the handle
    EXPECT_EQ(f.close(0), 0);
    // Slot 2 is still in use, so the free slots 0 and 1 go first and the third open gets 3.
    EXPECT_EQ(hs.open(14), 0);
    EXPECT_EQ(hs.open(14), 1);
    EXPECT_EQ(hs.open(14), 3);
  }
}

TEST(OscillatorExports, CodesForHandlesOutsideTheTableAndClosedSlots) {
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    Handles hs(f);
    ASSERT_EQ(hs.open(14), 0);
    ASSERT_EQ(hs.open(14), 1);
    ASSERT_EQ(f.close(0), 0);
    struct Case {
      int32_t handle;
      int32_t feedCode;
      double doubleCode;
      int32_t intCode;
    };
    // Feed and integer calls tell a handle outside the table (-1) from an empty slot inside it
    // (-2); the double getters use values set per family.
    const std::vector<Case> cases = {
        {-1, -1, f.invalidValue, -1}, {INT_MIN, -1, f.invalidValue, -1},
        {1000, -1, f.invalidValue, -1}, {INT_MAX, -1, f.invalidValue, -1},
        {0, -2, f.failedValue, -2},  // closed slot
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.handle);
      EXPECT_EQ(f.add(c.handle, 1, 2, 0.5, 1.5), c.feedCode);
      EXPECT_EQ(f.update(c.handle, 1, 2, 0.5, 1.5), c.feedCode);
      for (auto g : f.doubles) EXPECT_EQ(g(c.handle), c.doubleCode);
      for (auto g : f.ints) EXPECT_EQ(g(c.handle), c.intCode);
      // Closing empty slot 0 would return 0, not -1.
      if (c.handle != 0) {
        EXPECT_EQ(f.close(c.handle), -1);
      }
    }
    // The open engine is untouched by all of that.
    EXPECT_EQ(f.add(1, 1, 2, 0.5, 1.5), 1);
    EXPECT_EQ(f.update(1, 1, 2, 0.5, 1.6), 1);
    for (auto g : f.doubles) EXPECT_EQ(g(1), 0.0);
  }
}

TEST(OscillatorExports, FamiliesAreIndependent) {
  // Fill the vector before opening anything: when it grows it copies its elements and destroys the
  // old ones, whose destructor would close handles the copies still list.
  std::vector<Handles> hs;
  for (const Family& f : families()) hs.emplace_back(f);
  for (size_t i = 0; i < families().size(); ++i) EXPECT_EQ(hs[i].open(14), 0);
  // Closing handle 0 of one family leaves handle 0 of the others open.
  const Family& tolm = families()[1];
  ASSERT_EQ(tolm.close(0), 0);
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    // Matched by address, so families() must hand out the same stored objects on each call.
    const int32_t expected = &f == &tolm ? -2 : 1;
    EXPECT_EQ(f.add(0, 10, 11, 9, 10.5), expected);
  }
  EXPECT_EQ(hs[1].open(14), 0);
  EXPECT_EQ(hs[0].open(14), 1);
}

TEST(OscillatorExports, NonFinitePricesAreRefused) {
  const double nan = std::nan("");
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    Handles hs(f);
    const int32_t h = hs.open(5);
    // The twin gets only the valid bars, so any trace a refused call leaves in h shows as a
    // difference.
    const int32_t twin = hs.open(5);
    for (int i = 0; i < 40; ++i) {
      const double c = 50 + 3 * std::sin(i * 0.7);
      ASSERT_EQ(f.add(h, c, c + 1, c - 1, c), 1);
      ASSERT_EQ(f.add(twin, c, c + 1, c - 1, c), 1);
      // The four bad calls put the non-finite value in open, high, low and close in turn.
      EXPECT_EQ(f.add(h, nan, c, c, c), -1);
      EXPECT_EQ(f.update(h, c, INFINITY, c, c), -1);
      EXPECT_EQ(f.update(h, c, c, -INFINITY, c), -1);
      EXPECT_EQ(f.add(h, c, c, c, nan), -1);
      ASSERT_EQ(osctest::snapshot(f, h), osctest::snapshot(f, twin)) << i;
    }
  }
}

// initX(len) behaves exactly as initX(limited len) on the same bars.
TEST(OscillatorExports, PeriodsAreLimitedTo2Through100) {
  struct Case {
    int32_t len;
    int32_t same;
  };
  const std::vector<Case> cases = {{1, 2}, {0, 2}, {-5, 2}, {INT_MIN, 2},
                                   {250, 100}, {500, 100}, {INT_MAX, 100}};
  for (const Family& f : families()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << f.name << " len " << c.len);
      Handles hs(f);
      const int32_t a = hs.open(c.len);
      const int32_t b = hs.open(c.same);
      // A neighbouring period, 3 beside 2 or 99 beside 100, shows that equal snapshots are not
      // simply due to the period being ignored.
      const int32_t other = hs.open(c.same == 2 ? 3 : 99);
      bool differs = false;
      // Runs well past the longest period, 100, so that 99 and 100 have room to differ.
      for (int i = 0; i < 260; ++i) {
        const double px = 100 + 10 * std::sin(i * 0.21) + 4 * std::sin(i * 1.3);
        for (int32_t h : {a, b, other}) ASSERT_EQ(f.add(h, px, px + 1, px - 1, px), 1);
        ASSERT_EQ(osctest::snapshot(f, a), osctest::snapshot(f, b)) << i;
        differs = differs || osctest::snapshot(f, a) != osctest::snapshot(f, other);
      }
      EXPECT_TRUE(differs) << "the period has no effect on these bars";
    }
  }
}

TEST(OscillatorExports, TolmPeriodShowsInTheFirstRSI) {
  struct Case {
    int32_t len;
    int32_t firstBar;
  };
  // The first value comes one bar after the limited period: 1 becomes 2 and shows at bar 3, 250
  // becomes 100 and shows at bar 101.
  for (const Case& c : {Case{1, 3}, Case{14, 15}, Case{100, 101}, Case{250, 101}}) {
    const int32_t h = initTolm(c.len);
    ASSERT_GE(h, 0);
    int32_t first = 0;
    for (int32_t q = 1; q <= 120 && first == 0; ++q) {
      // Closes rise by 1 per bar, which keeps a computed RSI off 0.0, the mark here for no value
      // yet.
      ASSERT_EQ(addTolmQuote(h, 10.0 + q, 11.0 + q, 9.0 + q, 10.0 + q), 1);
      if (getTolmRS(h) != 0.0) first = q;
    }
    EXPECT_EQ(first, c.firstBar) << c.len;
    EXPECT_EQ(closeTolm(h), h);
  }
}

// Threads feeding engines of all families at once get exactly what one thread gets.
TEST(OscillatorExports, ConcurrentCallersDoNotDisturbEachOther) {
  // The seed shifts the phase of the prices, so engines of one family get different bars and
  // mixed-up state would show.
  auto feed = [](const Family& f, int32_t h, int seed) {
    for (int i = 0; i < 3000; ++i) {
      const double px = 100 + 10 * std::sin((i + seed) * 0.13) + std::sin(i * 2.1);
      f.add(h, px, px + 1, px - 1, px);
      f.update(h, px, px + 1.5, px - 1, px + 0.25);
    }
  };
  // Filled on one thread, family by family, so the entry for family fi and a seed is at fi * 3 +
  // seed.
  std::vector<std::vector<uint64_t>> expected;
  for (const Family& f : families()) {
    for (int seed = 0; seed < 3; ++seed) {
      const int32_t h = f.init(9);
      feed(f, h, seed);
      expected.push_back(osctest::snapshot(f, h));
      f.close(h);
    }
  }
  // All engines are opened before the first thread starts, so they are live together.
  std::vector<int32_t> handles;
  for (const Family& f : families()) {
    for (int seed = 0; seed < 3; ++seed) handles.push_back(f.init(9));
  }
  std::vector<std::thread> threads;
  for (size_t fi = 0; fi < families().size(); ++fi) {
    for (int seed = 0; seed < 3; ++seed) {
      // std::thread copies its arguments; cref passes the Family itself.
      threads.emplace_back(feed, std::cref(families()[fi]), handles[fi * 3 + seed], seed);
    }
  }
  for (std::thread& t : threads) t.join();
  for (size_t fi = 0; fi < families().size(); ++fi) {
    for (int seed = 0; seed < 3; ++seed) {
      const Family& f = families()[fi];
      EXPECT_EQ(osctest::snapshot(f, handles[fi * 3 + seed]), expected[fi * 3 + seed]) << f.name;
      f.close(handles[fi * 3 + seed]);
    }
  }
}

}  // namespace
