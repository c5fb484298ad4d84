// The output lines as the host draws them: colour, draw style, width, line style, draw-zeros
// and the secondary colours of the state-coloured band.
#include "tests/studies/indicatorHarness.h"

using namespace indtest;

namespace {

// The numbers after the colour are compared as they stand, so their order matters: {4, kTurquoise,
// 0, 5, 0, 1} expects draw style 0, width 5, line style 0 and zeros drawn.
struct LineCase {
  int32_t line;
  QelColour colour;
  int32_t drawStyle, width, lineStyle, drawZeros;
};

struct StudyCase {
  const char* function;
  std::vector<LineCase> lines;
};

const QelColour kKRIBlue = qelRGB(0, 128, 192), kTurquoise = qelRGB(64, 224, 208),
                kGrey = qelRGB(128, 128, 128), kMagenta = qelRGB(255, 0, 255),
                kOrange = qelRGB(255, 165, 0), kNavy = qelRGB(0, 0, 128), kBlue = qelRGB(0, 0, 255),
                kDarkGrey = qelRGB(169, 169, 169), kSky = qelRGB(153, 203, 253),
                kPink = qelRGB(255, 181, 181);

std::vector<LineCase> rsiBandLines() {
  return {{0, kNavy, 0, 2, 0, 0},  {1, kBlue, 0, 4, 0, 0},      {2, kBlue, 0, 4, 0, 0},
          {3, kGrey, 6, 2, 1, 0},  {4, kGrey, 6, 2, 1, 0},      {5, kDarkGrey, 3, 1, 1, 0},
          {6, kGrey, 27, 1, 0, 0}, {7, kGrey, 28, 1, 0, 0}};
}

TEST(IndicatorStudies, DeclareTheirLinesAsTheHostDrawsThem) {
  const StudyCase cases[] = {
      {"scsf_KRISetup",
       {{0, kKRIBlue, 0, 2, 0, 0},
        {1, qelRGB(255, 0, 0), 0, 4, 0, 0},
        {2, qelRGB(0, 128, 0), 0, 4, 0, 0},
        {3, kTurquoise, 0, 5, 0, 0},
        {4, kTurquoise, 0, 5, 0, 1},  // the 0 line is drawn
        {5, kTurquoise, 0, 1, 0, 0},
        {6, kGrey, 27, 1, 0, 0},
        {7, kGrey, 28, 1, 0, 0}}},
      {"scsf_KRIArrowsSetup",
       {{0, kMagenta, 10, 3, 0, 0},
        {1, kMagenta, 11, 3, 0, 0},
        {2, kOrange, 31, 5, 0, 0},
        {3, kOrange, 30, 5, 0, 0}}},
      {"scsf_DornRSISetup", rsiBandLines()},
      {"scsf_RSITolmSetup", rsiBandLines()},
      {"scsf_ZorvinSetup",
       {{0, kSky, 0, 2, 0, 0}, {1, kPink, 0, 1, 1, 0}, {2, kPink, 0, 1, 1, 0}, {3, kSky, 0, 2, 0, 0}}},
  };
  for (const StudyCase& c : cases) {
    // The chart gets no bars and is never calculated: the styles must be in place as soon as
    // addStudy returns.
    qelhost::Chart chart;
    std::string error;
    qelhost::StudyInstance* s = chart.addStudy(plugin(), c.function, error);
    ASSERT_NE(s, nullptr) << error;
    for (const LineCase& l : c.lines) {
      SCOPED_TRACE(std::string(c.function) + " line " + std::to_string(l.line));
      const QelSubgraph& sg = s->sc().subgraphs[l.line];
      EXPECT_EQ(sg.primaryColour, l.colour);
      EXPECT_EQ(sg.drawStyle, l.drawStyle);
      EXPECT_EQ(sg.lineWidth, l.width);
      EXPECT_EQ(sg.lineStyle, l.lineStyle);
      EXPECT_EQ(sg.drawZeros, l.drawZeros);
      const bool band =
          (l.line == 1 || l.line == 2) && std::string(c.function).find("RSI") != std::string::npos;
      EXPECT_EQ(sg.secondaryColourUsed, band ? 1 : 0);
      if (band) {
        // Compared for the band only; elsewhere the used flag must be 0 and the colour itself does
        // not matter.
        EXPECT_EQ(sg.secondaryColour, l.line == 1 ? qelRGB(255, 0, 0) : qelRGB(0, 255, 0));
      }
    }
  }
}

}  // namespace
