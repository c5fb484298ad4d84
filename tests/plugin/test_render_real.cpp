// The figures of the patterns the real engine finds in real price series, drawn on the
// recording device context with the real library's standard-ratio look-ups.
#include <cstdio>

#include "../../plugin/qelPatternTransfer.h"
#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "qelcore.h"
#include "tests/plugin/test_render_fixtures.h"
#include "tests/support/testdata.h"

using namespace rendertest;

namespace {

// Codes 1, 7 and 8 have their own branches in the test below. An entry whose code is in neither
// group still counts as a figure, but gets no letter or ratio check.
bool isXabcd(int code) {
  return code == 2 || code == 3 || code == 4 || code == 5 || code == 6 || code == 33 || code == 44;
}

// Rebuilds an entry by storing the flat items one index at a time. The entry starts zeroed, so a
// field that no item sets reads as 0 or false.
PatternEntry entryOf(const qelhost::FoundPattern& f) {
  PatternEntry e{};
  for (int k = 0; k < QEL_ITEM_COUNT; ++k) storePatternItem(e, k, f.items[k]);
  return e;
}

struct Drawn {
  int figures = 0, xabcd = 0, abcd = 0, shark = 0, fiveO = 0, marks = 0;
};

}  // namespace

TEST(RenderReal, EveryFoundPatternIsDrawnWithItsLabelsRatiosAndZones) {
  const int32_t h = initEngine();
  ASSERT_GE(h, 0);
  Drawn total;
  qelhost::ScanSettings settings;
  settings.bars = 5000;  // more than the default 1000 bars, for more patterns
  for (const std::string& name : qeltest::allSeries()) {
    SCOPED_TRACE(name);
    const qelhost::BarSeries series = qelhost::readBarsCsv(qeltest::dataFile(name));
    const qelhost::ScanResult scan =
        qelhost::scanSeries(qelhost::linkedCoreApi(), series, settings);
    ASSERT_TRUE(scan.error.empty()) << scan.error;

    PaintView v = baseView();
    v.frame.decimals = series.priceDecimals;
    v.frame.currentBar = scan.barsFed - 1;
    // Ten pixels a bar with no offset, unlike testX; the letter check below repeats this formula,
    // so change both together.
    v.frame.barToX = [](int32_t i) { return 10 * i; };
    // The series' price range spread over 1000 pixels.
    double lo = 1e300, hi = -1e300;
    // The comma joins both updates into the loop's single statement. The extreme starting values
    // make the first bar set both ends.
    for (const auto& b : series.bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
    // The lowest low lands on y 1000, the highest high on y 0 and the middle of the range on 500.
    // This needs hi above lo, as their difference is the divisor.
    v.frame.priceToY = [lo, hi](float p) {
      return int32_t(std::lround(1000.0 - 1000.0 * (double(p) - lo) / (hi - lo)));
    };
    // The extra 1000 pixels leave room for 100 bars to the right of the last one fed.
    v.frame.rect = {0, 0, 10 * scan.barsFed + 1000, 1000};
    v.pretty.engine = true;
    v.pretty.handle = h;
    v.pretty.bcab = getPrettyBCAB;
    v.pretty.cdbc = getPrettyCDBC;
    v.pretty.dedc = getPrettyDEDC;
    v.pretty.deda = getPrettyDEDA;
    v.pretty.baxa = getPrettyBAXA;

    for (const qelhost::FoundPattern& f : scan.patterns) {
      const PatternEntry e = entryOf(f);
      // Inactive entries draw nothing, so the checks below would fail on them.
      if (!e.Active) continue;
      SCOPED_TRACE(testing::Message() << f.list << "/" << f.index << " type " << e.Pattern);
      Painted p;
      paint(p, v, {e}, f.list == 100 ? List::Confirmed : f.list == 200 ? List::Pending : List::Potential);
      // Counts the 7 point texts without a space, each comparison adding 0 or 1. The lambda is
      // called on the spot so that the count can be const.
      const auto ratioLabels = [&] {
        int n = 0;
        for (const DrawOp& op : p.dc.opsOf(OpKind::Text))
          n += op.font.sizePoints == 7.0f && op.text.find(' ') == std::string::npos;
        return n;
      }();
      const bool potential = e.isPotential;
      // Letters stand at their pivots' bars.
      auto letterAt = [&](const char* t, const QELPivotEntry& q) {
        const DrawOp* op = p.dc.findText(t);
        // A failed ASSERT leaves only this lambda: it prevents the null dereference below, while
        // the test goes on to its other checks.
        ASSERT_NE(op, nullptr) << t;
        EXPECT_EQ(op->rect.x, float(10 * q.PBar)) << t;
      };
      ++total.figures;
      if (isXabcd(e.Pattern)) {
        ++total.xabcd;
        letterAt("X", e.X);
        letterAt("C", e.C);
        EXPECT_EQ(p.hasText("D"), !potential);
        EXPECT_TRUE(p.hasText(chartPatternName(e.Pattern)));
        // The engine's standard ratios label all four ratio lines of a confirmed pattern.
        if (!potential) {
          EXPECT_EQ(ratioLabels, 4);
        }
        EXPECT_GE(ratioLabels, 2);
      } else if (e.Pattern == 1) {
        ++total.abcd;
        letterAt("A", e.A);
        letterAt("D", e.D);
        EXPECT_EQ(ratioLabels, 2);
      } else if (e.Pattern == 7) {
        ++total.shark;
        // A Shark's letters are shifted against its fields: O is stored in A and C in E.
        letterAt("O", e.A);
        letterAt("C", e.E);
        EXPECT_GE(ratioLabels, 2);
      } else if (e.Pattern == 8) {
        ++total.fiveO;
        letterAt("O", e.A);
        // The 5-0 is shifted too, with its D in field F.
        letterAt("D", e.F);
        EXPECT_GE(ratioLabels, 2);
      }
      // Every zone label carries its level with the series' decimals.
      for (const DrawOp& op : p.dc.opsOf(OpKind::Text)) {
        if (op.font.sizePoints != 9.0f || op.text.size() < 4 || op.text.back() != ')') continue;
        // The search runs from the end because a label can hold two brackets: "1.618 (BC) (65.00)"
        // yields "65.00", so 5 - 2 - 1 = 2 decimals. A number without a dot counts as 0.
        const size_t open = op.text.rfind('(');
        ASSERT_NE(open, std::string::npos) << op.text;
        const std::string number = op.text.substr(open + 1, op.text.size() - open - 2);
        const size_t dot = number.find('.');
        EXPECT_EQ(dot == std::string::npos ? 0 : int(number.size() - dot - 1), series.priceDecimals)
            << op.text;
      }
      if (f.list != 300 && !potential && e.Pattern != 8 && e.Terminal > 0 && e.TerminalBar > 0) {
        EXPECT_FALSE(p.textsStarting(kTerminalMark).empty());
        ++total.marks;
      }
    }
  }
  closeEngine(h);
  std::printf("drawn: %d figures (%d XABCD, %d AB=CD, %d Shark, %d 5-0), %d terminal marks\n",
              total.figures, total.xabcd, total.abcd, total.shark, total.fiveO, total.marks);
  // Without these totals the test would pass even if the scans found nothing. Shark and 5-0 counts
  // are only printed.
  EXPECT_GT(total.xabcd, 0);
  EXPECT_GT(total.abcd, 0);
  EXPECT_GT(total.marks, 0);
}
