// The label layout: from the boxes the studies want, no two labels share a pixel and none leaves
// the plot; a label moves as little as it must, and off a pattern's legs when it can.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "host/render/qelLabelLayout.h"
#include "platform/qelGfxRecording.h"
#include "tests/support/testdata.h"

using namespace qelhost;
using qelgfx::DrawOp;
using qelgfx::OpKind;
using qelgfx::PointF;
using qelgfx::RectF;

namespace {

void expectApartAndInside(const std::vector<RectF>& boxes, const RectF& plot, const std::string& what) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!(boxes[i].width > 0)) continue;
    EXPECT_GE(boxes[i].x, plot.x) << what << " #" << i;
    EXPECT_GE(boxes[i].y, plot.y) << what << " #" << i;
    EXPECT_LE(boxes[i].right(), plot.right()) << what << " #" << i;
    EXPECT_LE(boxes[i].bottom(), plot.bottom()) << what << " #" << i;
    for (size_t j = i + 1; j < boxes.size(); ++j)
      EXPECT_FALSE(labelsIntersect(boxes[i], boxes[j])) << what << " #" << i << " and #" << j;
  }
}

}  // namespace

TEST(LabelLayout, CrowdedLabelsStackApartNearTheirPlaceAndInsideThePlot) {
  const RectF plot(0, 0, 400, 300);
  struct Case {
    const char* what;
    std::vector<RectF> wanted;
  };
  const Case cases[] = {
      {"five zone labels at one price", std::vector<RectF>(5, RectF(200, 150, 90, 14))},
      {"labels a few pixels apart", {RectF(200, 100, 90, 14), RectF(204, 104, 90, 14), RectF(198, 109, 90, 14)}},
      {"a stack against the top edge", std::vector<RectF>(4, RectF(300, 0, 100, 14))},
      {"a label past the right edge", {RectF(350, 290, 120, 14), RectF(340, 288, 60, 14)}},
  };
  for (const Case& c : cases) {
    const std::vector<RectF> at = placeLabels(c.wanted, plot, {});
    ASSERT_EQ(at.size(), c.wanted.size());
    expectApartAndInside(at, plot, c.what);
    for (size_t k = 0; k < at.size(); ++k) {
      EXPECT_GT(at[k].width, 0) << c.what << " #" << k << " found no place";
      // Stacked, not scattered: each within the height of the whole stack.
      EXPECT_LE(std::fabs(at[k].y - c.wanted[k].y), 16.0f * float(at.size())) << c.what << " #" << k;
    }
  }
  // Stacked labels keep the order of their levels, whichever is placed first.
  for (bool upperFirst : {true, false}) {
    const RectF upper(200, 100, 90, 14), lower(200, 102, 90, 14);
    const std::vector<RectF> at = placeLabels(upperFirst ? std::vector<RectF>{upper, lower} : std::vector<RectF>{lower, upper}, plot, {});
    const RectF u = at[upperFirst ? 0 : 1], l = at[upperFirst ? 1 : 0];
    EXPECT_LT(u.y, l.y) << (upperFirst ? "upper placed first" : "lower placed first");
  }
  // The first keeps its place.
  EXPECT_EQ(placeLabels({RectF(10, 10, 50, 12), RectF(10, 10, 50, 12)}, plot, {})[0], RectF(10, 10, 50, 12));
  // More labels than the plot holds: those without room are left out, never laid over another.
  const std::vector<RectF> full = placeLabels(std::vector<RectF>(30, RectF(0, 0, 400, 14)), plot, {});
  expectApartAndInside(full, plot, "a full plot");
  int left = 0;
  for (const RectF& r : full) left += r.width > 0 ? 0 : 1;
  EXPECT_GT(left, 0);
}

TEST(LabelLayout, RatioLabelsMoveOffALegWhenThereIsRoomNearby) {
  const RectF plot(0, 0, 400, 300);
  const LabelSegment leg{PointF(100, 100), PointF(300, 200)};
  const RectF onLeg(180, 133, 30, 12);
  ASSERT_TRUE(segmentCrossesBox(leg, onLeg));
  const RectF at = placeLabels({onLeg}, plot, {leg})[0];
  EXPECT_FALSE(segmentCrossesBox(leg, at));
  EXPECT_LT(std::fabs(at.y - onLeg.y) + std::fabs(at.x - onLeg.x), 60.0f);
}

// Crowded charts of real files, as traders draw them: every label the pattern study draws is
// apart from every other and inside the price graph.
TEST(LabelLayout, RealChartsHaveNoTwoLabelsOverEachOther) {
  struct Case {
    const char* file;
    ChartTheme theme;
    int width, height, lastBars;
    int32_t back;  // the view ends this many bars before the newest
  };
  const Case cases[] = {
      {"btcusd_h4.csv", ChartTheme::Dark, 1400, 800, 300, 0},    // the Shark and its neighbours late in September 2025
      {"btcusd_h4.csv", ChartTheme::Light, 1400, 800, 150, 400},
      {"btcusd_h4.csv", ChartTheme::Dark, 640, 360, 300, 0},
      {"spx_daily.csv", ChartTheme::Dark, 1400, 800, 300, 700},  // autumn 2017
      {"spx_daily.csv", ChartTheme::Light, 1400, 800, 500, 650},
      {"eurusd_h1.csv", ChartTheme::Light, 480, 270, 150, 0},
      {"eurusd_h1.csv", ChartTheme::Dark, 1400, 800, 600, 200},
      {"aapl_daily_2013.csv", ChartTheme::Light, 1400, 800, 0, 0},
  };
  std::string error;
  auto plugin = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  ASSERT_TRUE(plugin) << error;
  int crowded = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " back " + std::to_string(c.back);
    BarSeries s = readBarsCsv(qeltest::dataFile(c.file));
    Chart chart(s.symbol, priceStepOf(s.bars));
    chart.setBars(s.bars);
    ASSERT_TRUE(chart.addStudy(plugin, "scsf_QELSetup", error)) << error;
    applyTheme(chart, c.theme);
    chart.calculateAll();
    ChartRenderOptions o;
    o.width = c.width;
    o.height = c.height;
    o.theme = c.theme;
    o.lastBars = c.lastBars;
    if (c.back > 0) o.lastBar = chart.barCount() - 1 - c.back;
    qelgfx::RecordingDeviceContext dc;
    ChartLayout L;
    ASSERT_TRUE(renderChartTo(chart, o, &dc, &L, error)) << error;
    const QelRect& p = L.regions[0].plot;
    const RectF plot(float(p.left), float(p.top), float(p.right - p.left), float(p.bottom - p.top));
    // The study's texts: those drawn under the price graph's clip.
    std::vector<RectF> boxes;
    bool clipped = false;
    int leaders = 0, plated = 0;
    const DrawOp* before = nullptr;
    for (const DrawOp& op : dc.ops()) {
      if (op.kind == OpKind::SetClip) clipped = op.rect == plot;
      else if (op.kind == OpKind::ResetClip || op.kind == OpKind::EndGraphics) clipped = false;
      else if (op.kind == OpKind::Text && clipped) {
        boxes.push_back(op.textBox);
        // Each on its plate of the plot's colour, laid just before it.
        const RectF& t = op.textBox;
        if (before && before->kind == OpKind::FillRectangle && (before->color & 0xFFFFFFu) == (paletteOf(c.theme).panel & 0xFFFFFFu) &&
            before->rect.x <= t.x && before->rect.y <= t.y && before->rect.right() >= t.right() - 1 &&
            before->rect.bottom() >= t.bottom() - 1)
          ++plated;
      } else if (op.kind == OpKind::Line && clipped && op.width == 1.0f) ++leaders;
      if (op.kind != OpKind::Measure) before = &op;
    }
    EXPECT_EQ(plated, int(boxes.size())) << what;
    EXPECT_GE(boxes.size(), 6u) << what;
    expectApartAndInside(boxes, plot, what);
    crowded += leaders > 0 ? 1 : 0;
  }
  EXPECT_GE(crowded, 3);  // the table holds charts whose labels had to be moved
}
