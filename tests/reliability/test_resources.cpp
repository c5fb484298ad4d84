// Memory: create/feed/close cycles of every family give all their memory back, and one pattern
// engine on a long run grows only with what it keeps (bars, pivots, confirmed patterns).
// QEL_RESOURCE_CYCLES and QEL_LONGRUN_BARS size the runs (scripts/resources.sh: 10000 and
// 100000); leaks that the heap count cannot see are for the leak checker of that script.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/qelRecords.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

size_t envSize(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoul(v, nullptr, 10) : fallback;
}

// Bytes handed out by malloc, from the heap and as mapped blocks.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Under a sanitizer the allocator is not glibc's and its counts say nothing.
bool heapCountsWork() {
  const size_t before = heapInUse();
  void* volatile p = std::malloc(4096);  // volatile: the pair must not be optimised away
  const size_t during = heapInUse();
  std::free(p);
  return during >= before + 4096;
}

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

const std::vector<qeltest::Bar>& spx() {
  static const std::vector<qeltest::Bar> b = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
  return b;
}

// One life of an engine of each family: created, fed, read in every way, closed.
void engineLife() {
  const int32_t h = initEngine();
  const double nums[7] = {3, 1.5, 3, 2000, 2, 10, 120};
  setNonBooleanParams(h, nums);
  for (int32_t j = 0; j < 120; ++j) {
    const qeltest::Bar& b = spx()[static_cast<size_t>(j) + 1000];
    if (j > 0) checkForPivot(h);
    addQuote(h, b.open, b.high, b.low, b.close, j);
  }
  updateQuote(h, 1, 2, 0.5, 1.5, 119);
  primaryScan(h);
  secondaryScan(h);
  for (int32_t sel : {100, 200, 300})
    if (requestPattern(sel, h, 0) == 57) {
      requestPatternItem(h, 5);
      requestPatternJSON(sel, h, 0);
    }
  getConfirmedAlert(h);
  closeEngine(h);
}

template <class Init, class Add, class Close>
void oscLife(Init init, Add add, Close close) {
  const int32_t h = init(14);
  for (size_t j = 0; j < 120; ++j) {
    const qeltest::Bar& b = spx()[j];
    add(h, b.open, b.high, b.low, b.close);
  }
  close(h);
}

struct Life {
  const char* family;
  void (*run)();
};
const Life kLives[] = {
    {"pattern engine", engineLife},
    {"Kirrane", [] { oscLife(initKRI, addKRIQuote, closeKRI); }},
    {"RSI Tolm", [] { oscLife(initTolm, addTolmQuote, closeTolm); }},
    {"Dorn RSI", [] { oscLife(initDorn, addDornQuote, closeDorn); }},
};

}  // namespace

TEST(ResourceTest, CyclesGiveBackAllTheirMemory) {
  const size_t cycles = envSize("QEL_RESOURCE_CYCLES", 300);
  const bool counts = heapCountsWork();
  for (const Life& life : kLives) {
    // The family's table, the JSON text buffer and the allocator's caches settle first; they
    // can take a hundred cycles or more to stop growing, so the warm-up is as long as the run.
    for (size_t w = 0; w < cycles; ++w) life.run();
    const size_t before = heapInUse();
    for (size_t c = 0; c < cycles; ++c) life.run();
    if (counts) {
      EXPECT_EQ(heapInUse(), before) << life.family << " after " << cycles << " cycles";
    }
  }
  if (!counts) GTEST_SKIP() << "no heap counts under this allocator; the leak checker decides";
}

// A long run keeps the bars, the pivots and the confirmed patterns (which are hidden, never
// removed) and nothing else that grows: partial, pending and potential lists are rebuilt by
// every scan. The heap may hold twice what those keep (a vector's spare capacity) plus 4 MiB;
// the peak RSS three times plus 16 MiB (while a vector grows, old and new blocks coexist).
// A primary scan walks every pivot against every partial pattern, so its time grows with the
// square of the history (about 20 s at 100,000 bars): scans come every 100 bars up to
// QEL_LONGRUN_DENSE bars and every QEL_LONGRUN_SPARSE bars after, always on the last bar.
TEST(ResourceTest, LongRunGrowsOnlyWithWhatItKeeps) {
  const size_t total = envSize("QEL_LONGRUN_BARS", 3000);
  const size_t dense = envSize("QEL_LONGRUN_DENSE", total);
  const size_t sparse = std::max<size_t>(100, envSize("QEL_LONGRUN_SPARSE", 10000));
  // Real series joined end to end, each scaled to start at the previous one's last close.
  std::vector<qeltest::Bar> bars;
  while (bars.size() < total) {
    for (const std::string& name : qeltest::allSeries()) {
      std::vector<qeltest::Bar> part = qeltest::loadBars(qeltest::dataFile(name));
      const double f = bars.empty() ? 1.0 : bars.back().close / part.front().open;
      for (qeltest::Bar& b : part) {
        b.open *= f, b.high *= f, b.low *= f, b.close *= f;
        if (bars.size() < total) bars.push_back(b);
      }
    }
  }
  const bool counts = heapCountsWork();
  const size_t heap0 = heapInUse();
  const long rss0 = peakRssKiB();
  const int32_t h = initEngine();
  ASSERT_GE(h, 0);
  size_t peakHeap = 0;
  for (size_t j = 0; j < bars.size(); ++j) {
    const qeltest::Bar& b = bars[j];
    if (j > 0) checkForPivot(h);
    ASSERT_EQ(addQuote(h, b.open, b.high, b.low, b.close, static_cast<int32_t>(j)), 1);
    const size_t every = j < dense ? 100 : sparse;
    if ((j + 1) % every == 0 || j + 1 == bars.size()) {
      ASSERT_GE(primaryScan(h), 0);
      secondaryScan(h);
      if (counts && heapInUse() > peakHeap) peakHeap = heapInUse();
    }
  }
  const size_t quotes = static_cast<size_t>(getQuoteCount(h));
  const size_t pivots = static_cast<size_t>(getPivotCount(h));
  const size_t patterns = static_cast<size_t>(getConfirmedCount(h) + getPartialCount(h) +
                                              getPendingCount(h) + getPotentialCount(h));
  const size_t kept = quotes * (sizeof(QELQuote) + sizeof(double)) + pivots * sizeof(QELPivot) +
                      patterns * sizeof(QELPattern);
  const size_t bound = 2 * kept + (4u << 20);
  const size_t rssBound = 3 * kept + (16u << 20);
  const long rssGrowth = peakRssKiB() - rss0;
  std::printf("%zu bars, %zu pivots, %d confirmed, %zu patterns in all: keeps %zu KiB, "
              "heap peak %zu KiB (bound %zu KiB), peak RSS grew %ld KiB (bound %zu KiB)\n",
              quotes, pivots, getConfirmedCount(h), patterns, kept >> 10,
              (peakHeap - heap0) >> 10, bound >> 10, rssGrowth, rssBound >> 10);
  EXPECT_EQ(quotes, bars.size());
  // A sanitizer's allocator keeps freed memory in quarantine: neither figure means anything.
  if (counts) {
    EXPECT_LE(peakHeap - heap0, bound);
    EXPECT_LE(static_cast<size_t>(rssGrowth) * 1024, rssBound);
  }
  closeEngine(h);
  if (counts) {
    EXPECT_LE(heapInUse(), heap0 + (64u << 10)) << "closing the engine frees it";
  }
}
