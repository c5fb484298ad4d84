/*
 * Builds one HTML page about the newest chart patterns of a list of price files. runReport() opens
 * each file on a chart with the pattern study and turns each pattern into a Row, which holds
 * either an SVG picture or the JSON of a chart; the page is put together from the rows once the
 * files are done. For the JSON, traceFigure() reads the pattern's lines and labels back from the
 * study's own drawing, and kPageScript draws them again in the browser. A chart's number is its
 * row's place in `rows`, so table lines, chart boxes and the JSON array must keep that one order.
 */
#include "host/commands/report.h"
#include "host/io/qelJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/commands/chart.h"
#include "host/commands/common.h"
#include "host/render/qelChartSession.h"
#include "model/qelSettings.h"
#include "host/commands/csvOptions.h"
#include "host/commands/progress.h"
#include "host/commands/reportAssets.h"
#include "host/io/qelAtomicFile.h"
#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "host/io/qelInputFile.h"
#include "host/scan/qelOutcomes.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanOutput.h"
#include "host/io/qelPrices.h"
#include "platform/qelGfxRecording.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// Both kinds of quote are replaced, so the result fits into element text and into attribute values
// alike. Going character by character keeps the "&" of an inserted entity from being escaped
// again.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The search goes on behind the inserted text, so `to` may contain `from`, as it does in
// inlineSvg(), without being found again. `from` must not be empty: an empty text is found
// everywhere and the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// An SVG file's picture for a place in the page: the XML prolog goes, and its ids (Cairo names
// every picture's glyphs and clips alike) get a prefix of their own.
std::string inlineSvg(const std::string& svg, const std::string& prefix) {
  // A text without an svg element gives an empty picture rather than an error.
  const size_t at = svg.find("<svg");
  if (at == std::string::npos) return "";
  std::string s = svg.substr(at);
  // Definitions and the two ways of pointing at them change together, or a reference would miss
  // its glyph or clip. With the prefix "c3-", id="g1" becomes id="c3-g1", href="#g1" becomes
  // href="#c3-g1" and url(#g1) becomes url(#c3-g1).
  replaceAll(s, "id=\"", "id=\"" + prefix);
  replaceAll(s, "href=\"#", "href=\"#" + prefix);
  replaceAll(s, "url(#", "url(#" + prefix);
  return s;
}

// Binary, so the bytes arrive unchanged on each platform. An empty file gives an empty text and
// true; false means that the file could not be opened or that its stream went bad.
bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return !in.bad();
}

// A folder of its own for the pictures while they are made; gone with the object.
struct ScratchFolder {
  // Stays empty when no folder could be made, so the user of the object has to check it before
  // building file names on it.
  fs::path path;
  ScratchFolder() {
    std::random_device seed;
    std::error_code ec;
    // Up to 20 random names are tried. A folder that exists already is not taken over, which is
    // what lets the destructor delete the folder with all its contents.
    for (int attempt = 0; attempt < 20 && path.empty(); ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "qelvane-report-%08x%08x", seed(), seed());
      const fs::path p = fs::temp_directory_path(ec) / name;
      if (!ec && fs::create_directory(p, ec) && !ec) path = p;  // false: it was there already
    }
  }
  ~ScratchFolder() {
    // The error code form of remove_all() reports failure without throwing, as a destructor needs;
    // a folder that cannot be removed is left behind silently.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// NaN and infinity give an empty text. In a data-v attribute kScript then sorts the cell as 0, and
// in a table cell nothing is shown.
std::string number(double v, int decimals) {
  if (!std::isfinite(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Turns fractions into whole per cent with the interval behind: 0.64 with 0.41 and 0.80 becomes
// 64% (41–80). The result is markup, so it goes into the page without escaped(), which would show
// its tags as text.
std::string percent(const Rate& r) {
  if (!std::isfinite(r.value)) return "&ndash;";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f%% <small>(%.0f&ndash;%.0f)</small>", 100 * r.value, 100 * r.lo, 100 * r.hi);
  return buf;
}

// One line of the table with its chart. Either svg or json is filled, depending on the kind of
// page. `record` counts only when hasRecord is set; without it the prices and the state come from
// `p`.
struct Row {
  size_t section = 0;  // the timeframe's place in --timeframe's list
  std::string symbol;
  ChartedPattern p;
  PatternRecord record;  // the pattern as scan writes it: completion, levels, status
  bool hasRecord = false;
  int decimals = 2;
  bool intraday = false;
  int32_t barsSince = 0;  // bars after the completion bar up to the file's newest
  std::string svg;   // the static page's picture
  std::string json;  // the interactive page's chart
};

// The records of the patterns the study draws, as scan writes them: the same engine settings and
// bars, the file's own prices.
std::vector<PatternRecord> studyRecords(const BarSeries& series, const StudyInstance& study) {
  // A scan that fails is not reported: the rows then go without a record and show the study's own
  // prices, with the list's name in place of the status.
  const ScanResult r = scanSeries(linkedCoreApi(), series, scanSettingsOfStudy(study));
  if (!r.error.empty()) return {};
  return patternRecords(r, series, 0);
}

// The report's data: one record per row of the table, as JSON text safe inside a script element.
std::string recordsData(const std::vector<Row>& rows, size_t section) {
  std::string json = "[";
  for (const Row& r : rows) {
    // Rows without a record are passed over, so this array can be shorter than the table, and a
    // place in it is not a chart number.
    if (!r.hasRecord || r.section != section) continue;
    // The opening bracket alone is one character long, so a greater length means that a record
    // came before and a comma is due.
    json += (json.size() > 1 ? ",{" : "{") + recordJsonFields(r.record) + "}";
  }
  json += "]";
  std::string out;
  for (char c : json) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return out;
}

// The static page's styles. The class names here tie in with the markup runReport() writes, and
// "table.patterns th[data-kind]" is also how kScript finds the headings to sort by, so a change of
// name has to be made in all of these places.
const char* kStyle = R"(body{font-family:"DejaVu Sans",Tahoma,sans-serif;margin:24px;color:#1b1f2a;background:#f4f5f8}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}p.note{color:#5d6373;margin:0 0 16px}
table{border-collapse:collapse;background:#fff;font-size:13px}th,td{border:1px solid #d6d9e0;padding:4px 8px;text-align:left;vertical-align:top}
th{background:#e9ebf0;white-space:nowrap}table.patterns th[data-kind]{cursor:pointer}table.patterns th[data-kind]:hover{background:#dde0e8}
td.num{text-align:right;font-variant-numeric:tabular-nums}td.chart svg{display:block}
.bull{color:#08785f}.bear{color:#c0302c}.errors{color:#c0302c})";

// Sorts the table by the clicked column, by each cell's data-v; a second click turns it round.
const char* kScript = R"(document.querySelectorAll('table.patterns th[data-kind]').forEach(function(th) {
  var i = th.cellIndex;
  th.addEventListener('click', function() {
    var body = th.closest('table').tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var num = th.getAttribute('data-kind') === 'num';
    var dir = th.getAttribute('data-dir') === 'asc' ? -1 : 1;
    th.setAttribute('data-dir', dir === 1 ? 'asc' : 'desc');
    rows.sort(function(a, b) {
      var x = a.cells[i].getAttribute('data-v'), y = b.cells[i].getAttribute('data-v');
      if (num) return ((parseFloat(x) || 0) - (parseFloat(y) || 0)) * dir;
      return x < y ? -dir : x > y ? dir : 0;
    });
    rows.forEach(function(r) { body.appendChild(r); });
  });
});)";

// The alpha byte is dropped: 0xFF08785F becomes "#08785f". It has to be the form with six digits,
// because inkOn() in the page script reads the digit pairs at places 1, 3 and 5.
std::string cssColour(qelgfx::ARGB c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06x", unsigned(c & 0xFFFFFFu));
  return buf;
}


// A number as the file writes it: the file's decimals, the shortest text; null when not finite.
std::string price(double v, int decimals) {
  // JSON has no NaN or infinity, so the word null takes the place of the empty text and the array
  // keeps its length.
  const std::string t = dataPrice(v, decimals);
  return t.empty() ? "null" : t;
}

// What the pattern study draws of one pattern, read back from its drawing: the study paints it
// alone on a recording context whose scale maps pixels back to bars and prices exactly enough,
// so the page shows the figure the pictures show, zone levels and labels included.
struct Figure {
  // A straight line from (a, pa) to (b, pb), in the order it was drawn: a may be greater than b,
  // and the page script puts the ends in order of time.
  struct Line {
    qelgfx::ARGB colour;
    double a, b;    // bars (chart bars, fractional off the bar slots are rounded)
    double pa, pb;  // prices
  };
  // A level line, with from below to whichever way it was drawn. The label is empty when no text
  // was drawn straight after the line.
  struct Zone {
    qelgfx::ARGB colour;
    int32_t from, to;
    double level;
    std::string label;
  };
  // A letter at a point of the pattern; `above` tells on which side of the bar the text stands.
  struct Point {
    int32_t bar;
    double price;
    std::string text;
    bool above;
  };
  // Sorted by how they were drawn: solid lines are legs, dashed sloping lines are ratios, dashed
  // level lines are zones and bold single characters are points.
  std::vector<Line> legs, ratios;
  std::vector<Zone> zones;
  std::vector<Point> points;
  // terminalBar and terminalPrice mean something only while this is set.
  bool terminal = false;
  int32_t terminalBar = 0;
  double terminalPrice = 0;
};

// Lets the study paint one pattern on a recording context and turns the recorded pixels back into
// bars and prices. This works only while barToX and priceToY are the exact counterparts of the
// lambdas bar and value below, so a change to one side needs the same change to the other.
Figure traceFigure(StudyInstance& study, const ChartedPattern& p, int32_t first, double lo, double hi) {
  constexpr int32_t kX = 64;  // pixels per bar slot
  // The range from lo to hi is spread over ten million pixels: a range of 60 gives about 166,667
  // pixels per unit of price. The coordinates are read back as floats, which hold whole numbers
  // exactly up to 16,777,216, so these pixels survive. The lower bound of 1e-9 prevents a division
  // by zero when the range is flat.
  const double scale = 1e7 / std::max(hi - lo, 1e-9);
  PaintGeometry geo;
  // The drawing area reaches about 537 million pixels to each side of zero, while prices between
  // lo and hi land on y 0 to 10 million, so the figure lies well within it.
  geo.rect = QelRect{-(1 << 29), -(1 << 29), 1 << 29, 1 << 29};
  // Bars count from the frame's first, so a pattern deep into a long file keeps its pixels.
  geo.barToX = [first](int32_t bar) {
    // Multiplied in 64 bits and clamped before the cast, so that a far-off bar cannot overflow 32
    // bits. With first at 1,000,000, bar 1,000,010 lands on x 640.
    return int32_t(std::clamp<int64_t>((int64_t(bar) - first) * kX, -(1 << 30), 1 << 30));
  };
  geo.priceToY = [hi, scale](float v) {
    // The price hi is y 0, and y grows as the price falls. Clamping comes before the cast because
    // converting a double that does not fit into an int32_t is undefined.
    return int32_t(std::clamp(std::nearbyint((hi - double(v)) * scale), -1e9, 1e9));
  };
  geo.selectedList = p.list;
  geo.selectedId = p.id;
  geo.othersStyle = 2;
  qelgfx::RecordingDeviceContext dc;
  study.paint(nullptr, &dc, geo);
  // Rounds to the nearest bar slot: x 650 is 10.16 slots, so bar first + 10.
  auto bar = [first](float x) { return std::nearbyint(double(x) / kX) + first; };
  auto value = [hi, scale](float y) { return hi - double(y) / scale; };
  Figure f;
  // The operations are walked in the order they were drawn, which the match of a zone line with
  // its label below depends on.
  const std::vector<qelgfx::DrawOp>& ops = dc.ops();
  for (size_t k = 0; k < ops.size(); ++k) {
    const qelgfx::DrawOp& op = ops[k];
    if (op.kind == qelgfx::OpKind::Line && op.points.size() == 2) {
      const qelgfx::PointF a = op.points[0], b = op.points[1];
      const double ba = bar(a.x), bb = bar(b.x);
      if (ba == bb) continue;  // marks narrower than a bar (the ideal B's)
      // Colour is kept as drawn, and both ends are turned back into a bar and a price.
      if (op.dash == qelgfx::DashStyle::Solid) {
        f.legs.push_back({op.color, ba, bb, value(a.y), value(b.y)});
      } else if (op.dash == qelgfx::DashStyle::Dash && a.y == b.y) {
        // A zone line; its label follows it.
        Figure::Zone z{op.color, int32_t(std::min(ba, bb)), int32_t(std::max(ba, bb)), value(a.y), ""};
        // The text is only looked at here, not stepped over: the loop comes to it again as a text
        // operation of its own, where a longer label matches neither test.
        if (k + 1 < ops.size() && ops[k + 1].kind == qelgfx::OpKind::Text) {
          const std::string& t = ops[k + 1].text;
          // "T1: (1.18960)" -> "T1"; "1.618 (AB) (112169.60)" -> "1.618 (AB)"
          const size_t open = t.rfind(" (");
          // The cut is at the last " (", so brackets inside the name survive. Without one,
          // substr() takes the whole text as the name and the level stays the one read from the
          // pixels.
          std::string name = t.substr(0, open);
          if (!name.empty() && name.back() == ':') name.pop_back();
          z.label = name;
          // The level as the label writes it, which the pixels only come near.
          if (open != std::string::npos) {
            char* end = nullptr;
            // The number must run right up to the closing bracket. From "T1: (1.18960)" the level
            // becomes 1.1896; a label that ends in "(AB)" has no number there, so strtod() stops
            // at the "A" and the level from the pixels stays.
            const double v = std::strtod(t.c_str() + open + 2, &end);
            if (end != nullptr && *end == ')' && std::isfinite(v)) z.level = v;
          }
        }
        f.zones.push_back(z);
      } else if (op.dash == qelgfx::DashStyle::Dash) {
        // Reached only by dashed lines whose ends differ in height, since the level ones were
        // taken as zones above.
        f.ratios.push_back({op.color, ba, bb, value(a.y), value(b.y)});
      }
    } else if (op.kind == qelgfx::OpKind::Text) {
      // A text of exactly this one sign marks the terminal point, placed by its rectangle's
      // corner. Should it be drawn more than once, the last one counts.
      if (op.text == "\xE2\x98\xBC") {
        f.terminal = true;
        f.terminalBar = int32_t(bar(op.rect.x));
        f.terminalPrice = value(op.rect.y) ;
      } else if (op.font.bold() && op.text.size() == 1) {
        // Text aligned to the far edge of its line sits above the point it names; the page script
        // turns that into a marker above the bar.
        f.points.push_back({int32_t(bar(op.rect.x)), value(op.rect.y), op.text,
                            op.format.lineAlignment == qelgfx::StringAlignment::Far});
      }
    }
  }
  return f;
}

// "active, 8 bars ago" from the pattern's record; its list without one.
std::string statusText(const Row& r) {
  // A record whose status is none gives an empty text, which leaves the table cell blank and is
  // left off the heading.
  if (!r.hasRecord || r.record.status == PatternStatus::none) return r.hasRecord ? "" : listName(r.p.list);
  return std::string(statusName(r.record.status)) + ", " + std::to_string(r.record.barsSince) +
         (r.record.barsSince == 1 ? " bar ago" : " bars ago");
}

// What a chart on the page is of: symbol (and timeframe), direction and type, completion date and
// price, list and status.
std::string patternHeading(const Row& r, const std::string& timeframe) {
  const ChartedPattern& p = r.p;
  // The same choice as in the table: the record's completion price where there is one, else the
  // study's own.
  const double completion = r.hasRecord ? r.record.completionPoint().price : p.d;
  std::string status = statusText(r);
  std::string h = r.symbol + (timeframe.empty() ? "" : " " + timeframe) + "  \xC2\xB7  " +
                  (p.direction == 1 ? "bullish " : "bearish ") + patternTypeName(p.type) + "  \xC2\xB7  completed " +
                  formatDateTime(p.endTime, r.intraday) + " at " + displayPrice(completion, r.decimals) +
                  "  \xC2\xB7  " + listName(p.list);
  // Without a record statusText() returns the list's name, which the heading already ends with, so
  // it is added only for a record. The result is plain text; the caller escapes it.
  if (r.hasRecord && !status.empty()) h += ", " + status;
  return h;
}

// The chart of one pattern for the page: its bars from a little before the pattern to a little
// after its zone lines end, and the figure, with prices at the file's decimals. Bars are
// [time, open, high, low, close] with times in seconds as steps from the one before.
std::string chartJson(const Chart& chart, const BarSeries& series, StudyInstance& study, const ChartedPattern& p,
                      int decimals) {
  // b below indexes both the chart's arrays and the file's bars, so the shorter of the two sets
  // the limit.
  const int32_t n = std::min<int32_t>(chart.barCount(), int32_t(series.bars.size()));
  // A pattern from bar 100 to bar 160 has a span of 60: the frame starts max(10, 20) bars earlier,
  // at 80, and ends max(30, 20) bars later, at 190, as far as the file has such bars.
  const int32_t span = std::max(1, p.endBar - p.startBar);
  const int32_t first = std::max(0, p.startBar - std::max(10, span / 3));
  int32_t last = std::min(n - 1, p.endBar + std::max(30, span / 3));
  double lo = INFINITY, hi = -INFINITY;
  for (int32_t b = first; b <= last; ++b) {
    lo = std::min(lo, double(chart.low()[size_t(b)]));
    hi = std::max(hi, double(chart.high()[size_t(b)]));
  }
  // Without a bar in the frame lo is still above hi; zeros keep the infinities out of the scale.
  if (!(lo <= hi)) lo = hi = 0;
  // The range handed over is widened by its own height on both sides, for levels outside the bars'
  // prices: bars between 90 and 110 give 70 to 130.
  const Figure f = traceFigure(study, p, first, lo - (hi - lo), hi + (hi - lo));
  // The bars reach as far as the figure does, up to the newest.
  double reach = last;
  // Lines and zones can push the end of the frame out but never pull it in. With the frame ending
  // at 190, a zone up to bar 230 and 210 bars in the file, the last bar written is 209, and the
  // zone still ends at 230.
  for (const auto* ls : {&f.legs, &f.ratios})
    for (const Figure::Line& l : *ls) reach = std::max({reach, l.a, l.b});
  for (const Figure::Zone& z : f.zones) reach = std::max(reach, double(z.to));
  last = int32_t(std::min<double>(n - 1, reach));
  std::ostringstream j;
  // The id is written as a string with no decimals, the same text the table puts into data-id.
  j << "{\"dec\":" << decimals << ",\"id\":" << jsonString(number(p.id, 0), true)
    << ",\"dir\":" << p.direction << ",\"bars\":[";
  int64_t prev = 0;
  for (int32_t b = first; b <= last; ++b) {
    // Seconds, as the library takes them; bars less than a second apart still run forward.
    const Bar& bar = series.bars[size_t(b)];
    int64_t t = bar.time / 1000000;
    // Bars at 10.2, 10.6 and 11.1 s would fall on seconds 10, 10 and 11; they become 10, 11 and
    // 12. The chart library needs times that rise strictly.
    if (b > first && t <= prev) t = prev + 1;
    j << (b > first ? ",[" : "[") << (b == first ? t : t - prev);
    // The moved time is what is kept, so the next comparison and the next step both start from
    // what was written. The page script adds the steps up again and must arrive at the same times.
    prev = t;
    // The file's own prices, not the chart's single-precision copy.
    for (double v : {bar.open, bar.high, bar.low, bar.close}) j << ',' << price(v, decimals);
    j << ']';
  }
  // Bars are given from the frame's first; a figure's bar past the newest bar lies in the future.
  auto at = [first](double b) { return int64_t(b) - first; };
  auto lines = [&](const std::vector<Figure::Line>& ls) {
    std::string out;
    for (const Figure::Line& l : ls) {
      // A line wholly before the frame is dropped. One with a single end there gets a negative
      // place, which timeOf() in the page script moves to the first bar.
      if (l.a < first && l.b < first) continue;
      // The order is colour, bar, price, bar, price, which segment() in the page script reads by
      // position.
      out += (out.empty() ? "[" : ",[") + jsonString(cssColour(l.colour), true) + "," + std::to_string(at(l.a)) + "," +
             price(l.pa, decimals) + "," + std::to_string(at(l.b)) + "," + price(l.pb, decimals) + "]";
    }
    return "[" + out + "]";
  };
  j << "],\"legs\":" << lines(f.legs) << ",\"ratios\":" << lines(f.ratios) << ",\"zones\":[";
  bool firstZone = true;
  for (const Figure::Zone& z : f.zones) {
    // The order is colour, first bar, last bar, level, label. The page script reads these by
    // position too, and takes the last bar into account when it makes room for the future.
    j << (firstZone ? "[" : ",[") << jsonString(cssColour(z.colour), true) << "," << at(z.from) << "," << at(z.to) << ","
      << price(z.level, decimals) << "," << jsonString(z.label, true) << "]";
    firstZone = false;
  }
  j << "],\"points\":[";
  bool firstPoint = true;
  for (const Figure::Point& pt : f.points) {
    j << (firstPoint ? "[" : ",[") << at(pt.bar) << "," << price(pt.price, decimals) << "," << jsonString(pt.text, true)
      << "," << (pt.above ? 1 : 0) << "]";
    firstPoint = false;
  }
  j << "]";
  // The key is left out when there is no such point, and the page script tests for its presence
  // before it adds the marker.
  if (f.terminal) j << ",\"terminal\":[" << at(f.terminalBar) << "," << price(f.terminalPrice, decimals) << "]";
  j << "}";
  return j.str();
}

// The interactive page: the same table and statistics, and each pattern's chart drawn in the
// browser by the bundled library from its bars and figure.
const char* kPageStyle = R"(:root{--bg:#f4f5f8;--panel:#fff;--text:#1b1f2a;--muted:#5d6373;--line:#d6d9e0;--head:#e9ebf0;--hover:#e6e8ef;--bull:#06705a;--bear:#b02a26;--focus:#2962ff}
:root.dark{--bg:#0e1118;--panel:#141823;--text:#d7dae0;--muted:#9aa0b0;--line:#2c3242;--head:#1c2130;--hover:#262c3d;--bull:#4cbb6a;--bear:#ef605c;--focus:#6e96ff}
*{box-sizing:border-box}html{background:var(--bg)}
body{font-family:"DejaVu Sans",Tahoma,sans-serif;margin:0 auto;padding:16px;max-width:1400px;color:var(--text);background:var(--bg)}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}p.note{color:var(--muted);margin:0 0 12px}
table{border-collapse:collapse;background:var(--panel);font-size:13px;max-width:100%}th,td{border:1px solid var(--line);padding:4px 8px;text-align:left;vertical-align:top}
th{background:var(--head);white-space:nowrap}table.patterns th[data-kind]{cursor:pointer}table.patterns th[data-kind]:hover{background:var(--hover)}
table.patterns tbody tr{cursor:pointer}table.patterns tbody tr:hover{background:var(--hover)}
th[data-dir=asc]::after{content:" \25B2"}th[data-dir=desc]::after{content:" \25BC"}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.bull{color:var(--bull)}.bear{color:var(--bear)}.errors{color:var(--bear)}
.wide{overflow-x:auto;max-width:100%}
.chart{background:var(--panel);border:1px solid var(--line);margin:14px 0 0;padding:8px;scroll-margin-top:12px}
.chart.focus{outline:2px solid var(--focus)}
.chart h3{font-size:14px;margin:0 0 4px;font-weight:bold}.chart .ohlc{font-size:12px;color:var(--muted);height:16px;font-variant-numeric:tabular-nums}
.chart .plot{width:100%;height:420px}
details{margin-top:28px;color:var(--muted);font-size:12px}pre{white-space:pre-wrap})";

// Runs as soon as it is read, so the library, the qel-data element and the chart boxes must stand
// before it in the page. build() makes one chart and files it in window.qelCharts under the box's
// id, which keeps scrolling and clicking from building it twice. Bars added for the future are
// spaced by the middle one of the sorted steps, so weekend gaps in a daily file do not stretch
// them; a single bar falls back on 86400 seconds, one day.
const char* kPageScript = R"((function() {
  'use strict';
  var LW = window.LightweightCharts;
  var data = JSON.parse(document.getElementById('qel-data').textContent);
  var dark = data.theme === 'dark';
  var ink = dark ? {bg: '#141823', text: '#d7dae0', grid: '#232835', up: '#26a69a', down: '#ef5350'}
                 : {bg: '#ffffff', text: '#1b1f2a', grid: '#e6e8ee', up: '#089981', down: '#e0413c'};
  window.qelCharts = {};

  function pad(v) { return v < 10 ? '0' + v : '' + v; }
  function dateOf(t, intraday) {
    var d = new Date(t * 1000);
    var s = d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate());
    return intraday ? s + ' ' + pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) : s;
  }

  function build(el) {
    var c = data.charts[+el.getAttribute('data-chart')];
    var times = [], t = 0, bars = [];
    c.bars.forEach(function(b, k) {
      t = k === 0 ? b[0] : t + b[0];
      times.push(t);
      bars.push({time: t, open: b[1], high: b[2], low: b[3], close: b[4]});
    });
    var steps = [];
    for (var k = 1; k < times.length; ++k) steps.push(times[k] - times[k - 1]);
    steps.sort(function(a, b) { return a - b; });
    var step = steps.length ? steps[steps.length >> 1] : 86400;
    var intraday = times.some(function(x) { return x % 86400 !== 0; });
    // Figure bars past the newest lie in the future: room for them as bars without prices.
    var reach = times.length - 1;
    c.zones.forEach(function(z) { reach = Math.max(reach, z[2]); });
    c.legs.concat(c.ratios).forEach(function(l) { reach = Math.max(reach, l[1], l[3]); });
    var whitespace = [];
    for (var k = times.length; k <= reach; ++k) {
      times.push(times[times.length - 1] + step);
      whitespace.push({time: times[times.length - 1]});
    }
    var timeOf = function(i) { return times[Math.max(0, Math.min(times.length - 1, i))]; };
    var fmt = {type: 'price', precision: c.dec, minMove: Math.pow(10, -c.dec)};
    var plot = el.querySelector('.plot'), ohlc = el.querySelector('.ohlc');
    var chart = LW.createChart(plot, {
      autoSize: true,
      layout: {background: {type: 'solid', color: ink.bg}, textColor: ink.text, fontFamily: 'DejaVu Sans, Tahoma, sans-serif'},
      grid: {vertLines: {color: ink.grid}, horzLines: {color: ink.grid}},
      crosshair: {mode: LW.CrosshairMode.Normal},
      rightPriceScale: {borderColor: ink.grid},
      timeScale: {borderColor: ink.grid, timeVisible: intraday, rightOffset: 4}
    });
    var candles = chart.addSeries(LW.CandlestickSeries, {
      upColor: ink.up, downColor: ink.down, wickUpColor: ink.up, wickDownColor: ink.down, borderVisible: false,
      priceFormat: fmt, lastValueVisible: false, priceLineVisible: false
    });
    candles.setData(bars.concat(whitespace));
    function segment(l, style, width) {
      if (timeOf(l[1]) === timeOf(l[3])) return null;
      var a = {time: timeOf(l[1]), value: l[2]}, b = {time: timeOf(l[3]), value: l[4]};
      var s = chart.addSeries(LW.LineSeries, {
        color: l[0], lineWidth: width, lineStyle: style, priceFormat: fmt, lastValueVisible: false,
        priceLineVisible: false, crosshairMarkerVisible: false, pointMarkersVisible: false
      });
      s.setData(a.time < b.time ? [a, b] : [b, a]);
      return s;
    }
    // Black or white, whichever reads better on the colour.
    function inkOn(hex) {
      var v = [1, 3, 5].map(function(i) {
        var x = parseInt(hex.substr(i, 2), 16) / 255;
        return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
      });
      var l = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
      return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? '#000000' : '#ffffff';
    }
    c.ratios.forEach(function(l) { segment(l, LW.LineStyle.Dashed, 1); });
    c.legs.forEach(function(l) { segment(l, LW.LineStyle.Solid, 3); });
    // Each zone line's label on the price scale, where the scale keeps labels apart.
    c.zones.forEach(function(z) {
      var s = segment([z[0], z[1], z[3], z[2], z[3]], LW.LineStyle.Dashed, 2);
      if (s && z[4])
        s.createPriceLine({price: z[3], color: z[0], lineVisible: false, axisLabelVisible: true, title: z[4],
                           axisLabelColor: z[0], axisLabelTextColor: inkOn(z[0])});
    });
    var marks = c.points.map(function(p) {
      return {time: timeOf(p[0]), position: p[3] ? 'aboveBar' : 'belowBar', shape: p[3] ? 'arrowDown' : 'arrowUp',
              color: ink.text, text: p[2], size: 0.5};
    });
    if (c.terminal)
      marks.push({time: timeOf(c.terminal[0]), position: 'atPriceMiddle', price: c.terminal[1], shape: 'circle',
                  color: '#ff00ff', text: '\u263C', size: 1});
    marks.sort(function(a, b) { return a.time - b.time; });
    LW.createSeriesMarkers(candles, marks);
    function show(bar) {
      if (!bar || bar.open === undefined) { ohlc.textContent = ''; return; }
      ohlc.textContent = dateOf(bar.time, intraday) + '   O ' + bar.open.toFixed(c.dec) + '   H ' + bar.high.toFixed(c.dec) +
                         '   L ' + bar.low.toFixed(c.dec) + '   C ' + bar.close.toFixed(c.dec);
    }
    chart.subscribeCrosshairMove(function(p) { show(p && p.time !== undefined ? p.seriesData.get(candles) : bars[bars.length - 1]); });
    show(bars[bars.length - 1]);
    chart.timeScale().fitContent();
    window.qelCharts[el.id] = chart;
  }

  // Charts are made as they come near the window, so a long page opens at once.
  var figures = Array.prototype.slice.call(document.querySelectorAll('.chart[data-chart]'));
  if ('IntersectionObserver' in window) {
    var seen = new IntersectionObserver(function(entries) {
      entries.forEach(function(e) {
        if (e.isIntersecting && !window.qelCharts[e.target.id]) { build(e.target); seen.unobserve(e.target); }
      });
    }, {rootMargin: '600px 0px'});
    figures.forEach(function(f) { seen.observe(f); });
  } else {
    figures.forEach(build);
  }

  // A click on a row brings its chart into view.
  document.querySelectorAll('table.patterns tbody tr').forEach(function(tr) {
    tr.addEventListener('click', function() {
      var el = document.getElementById('chart-' + tr.getAttribute('data-chart'));
      if (!el) return;
      document.querySelectorAll('.chart.focus').forEach(function(f) { f.classList.remove('focus'); });
      el.classList.add('focus');
      el.scrollIntoView({block: 'start'});
      if (!window.qelCharts[el.id]) build(el);
    });
  });
})();)";

// Text inside a <script> element: a "</script" in it would end the element early.
std::string scriptText(std::string_view js) {
  std::string out(js);
  // After a replacement, 3 steps over the inserted "<\/". In a JavaScript string or regular
  // expression "\/" is the same as "/", so the script's meaning does not change.
  for (size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3) {
    // at + 2 is never beyond the end, so substr() cannot throw; close to the end it gives a
    // shorter text that does not match.
    std::string tag = out.substr(at + 2, 6);
    // HTML takes the tag's name in capitals as well, hence the lower case. tolower() needs the
    // cast, since a negative char is outside the values it accepts.
    for (char& c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tag == "script") out.replace(at, 2, "<\\/");
  }
  return out;
}

}  // namespace

Command setupReport(CLI::App& app) {
  // Shared with the callback, because the parser fills the options and runs the command after this
  // function has returned.
  auto o = std::make_shared<ReportOptions>();
  CLI::App* report = app.add_subcommand(
      "report", "One HTML page for a watch-list: the newest patterns of every file in a sortable "
                "table, each with its chart to zoom, pan and hover, and how such patterns played "
                "out. The page needs no network.\nExample: qelvane report watchlist/ -o report.html");
  report->add_option("files", o->inputs, "Price files, or folders of .csv price files, e.g. watchlist/ data/spx_daily.csv")
      ->required();
  report->add_option("-o,--out", o->out, "The page to write, e.g. -o report.html")->required();
  report->add_option("--per-file", o->perFile, "Newest confirmed and pending patterns per file, e.g. --per-file 3")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  // Width and height are used for the static page's pictures. The interactive charts size
  // themselves to their box, whose height is set in kPageStyle.
  report->add_option("--width", o->width, "Width of each chart in pixels, e.g. --width 1200")->capture_default_str();
  report->add_option("--height", o->height, "Height of each chart in pixels, e.g. --height 500")->capture_default_str();
  report->add_option("--theme", o->theme, "Colours of the charts: light or dark, e.g. --theme dark")
      ->check(CLI::IsMember({"light", "dark"}))
      ->capture_default_str();
  // The leading "!" makes the flag store false, so giving --no-outcomes clears an option that is
  // named for the opposite.
  report->add_flag("!--no-outcomes", o->outcomes, "Leave out the outcome statistics (they replay every file bar by bar)");
  report->add_flag("--static", o->staticPage,
                   "Pictures instead of charts drawn in the browser, for mail and archives (a larger page)");
  addMaxFileSizeOption(*report, o->maxFileSize);
  addCsvOptions(*report, o->csv);
  addTimeframeOption(*report, o->csv, true);
  report->add_option("--plugin", o->plugin, kPluginHelp);
  return {report, [o] { return runReport(*o); }};
}

// Returns 0 when all files went through, 1 when the page was written but some file failed, and 2
// when the run was given up. A file that cannot be read is skipped and named on the page; a chart
// that cannot be opened or drawn ends the run.
int runReport(const ReportOptions& o) {
  const std::vector<std::string> files = expandInputs(o.inputs);
  // Asked before anything is read, so a mistyped --out cannot replace one of the price files.
  std::string error = outputIsAnInput(o.out, files);
  if (!error.empty()) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  auto plugin = loadPlugin(o.plugin);
  if (!plugin) return 2;
  // Made for both kinds of page, but only the static one needs it, so only there is a failure an
  // error. Its destructor clears the pictures away on the early returns as well.
  ScratchFolder scratch;
  if (o.staticPage && scratch.path.empty()) {
    std::cerr << "qelvane: cannot make a scratch folder for the charts\n";
    return 2;
  }
  const ChartTheme theme = o.theme == "dark" ? ChartTheme::Dark : ChartTheme::Light;
  std::vector<Row> rows;
  std::vector<std::string> failed;
  // Several timeframes: a section of the page for each, every file read at each.
  const std::vector<Timeframe> each = o.csv.timeframes.size() > 1 ? o.csv.timeframes : std::vector<Timeframe>{{}};
  // One list for each section, so the statistics of different timeframes are not mixed.
  std::vector<std::vector<FileOutcomes>> outcomes(each.size());
  std::set<std::string> read;  // the files read, at one timeframe at least
  // Counts the pictures through all files and sections. It names the file and the id prefix, so it
  // must not start again for another file, or two pictures in the page would share their ids.
  int k = 0;
  // (section, file): each file at each timeframe, in the order of the sections
  std::vector<std::pair<size_t, std::string>> reads;
  // The section is the outer loop, so the rows come out grouped by section. The page is written
  // section by section while its charts are numbered straight through, and those numbers match
  // places in `rows` only because of this order.
  for (size_t section = 0; section < each.size(); ++section)
    for (const std::string& file : files) reads.emplace_back(section, file);
  FileProgress progress(reads.size());
  for (const auto& [section, file] : reads) {
    BarSeries series;
    CsvOptions reading = o.csv;
    // With one timeframe or none, o.csv already says how to read the file, and the single section
    // goes without a name and a heading.
    if (each.size() > 1) reading.timeframes = {each[section]};
    try {
      series = readPriceFile(file, o.maxFileSize, reading);
    } catch (const std::runtime_error& e) {  // a malformed file or one that cannot be read
      // The status line is wiped first, or the message would run on from it. The failed file still
      // counts as done, with no bars, so that the estimate of the time left keeps moving.
      progress.clear();
      std::cerr << "qelvane: " << e.what() << "\n";
      failed.push_back(e.what());
      progress.fileDone(0);
      continue;
    }
    const size_t bars = series.bars.size();
    ChartRecipe recipe;
    recipe.studies = {qelmodel::kPatternStudyName};
    recipe.theme = theme;
    recipe.onLog = [&](const StudyInstance& s, const LogEntry& e) {
      // Alerts and the message that there is nothing to scan are dropped; other log entries go to
      // standard error with the file's name in front.
      if (!e.isAlert && !isNothingToScanLog(e.text)) {
        progress.clear();
        std::cerr << "qelvane: " << file << ": " << s.graphName() << ": " << e.text << "\n";
      }
    };
    const std::unique_ptr<Chart> opened = openChart(plugin, series.symbol, series.bars, recipe, error);
    if (!opened) {
      progress.finish();
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    Chart& chart = *opened;
    // The recipe holds a single study, so the first one is the pattern study.
    StudyInstance* study = chart.studies().front().get();
    std::vector<ChartedPattern> found = chartedPatterns(chart, *study, error);
    if (!error.empty()) {
      failed.push_back(file + ": " + error);
      // `error` is shared by all turns of the loop. Left as it is, it would make the next file
      // look failed too.
      error.clear();
      progress.fileDone(bars);
      continue;
    }
    read.insert(file);
    // Keeps the front of the list, so the page's "the newest" rests on chartedPatterns() giving
    // the newest first.
    if (found.size() > size_t(o.perFile)) found.resize(size_t(o.perFile));
    const int decimals = series.priceDecimals;
    const std::vector<PatternRecord> records = studyRecords(series, *study);
    for (const ChartedPattern& p : found) {
      Row row;
      row.section = section;
      row.symbol = series.symbol;
      row.p = p;
      row.decimals = decimals;
      row.intraday = series.intraday;
      // The records come from a scan of their own, not from the chart, so they are matched by
      // list, id and type. A pattern without a match keeps hasRecord false.
      for (const PatternRecord& rec : records)
        if (rec.list == p.list && rec.id == p.id && rec.type == p.type) {
          row.record = rec;
          row.hasRecord = true;
          break;
        }
      if (o.staticPage) {
        ChartRenderOptions render;
        render.width = o.width;
        render.height = o.height;
        render.theme = theme;
        render.frameStart = p.startBar;
        render.frameEnd = p.endBar;
        render.selectedList = p.list;
        render.selectedId = p.id;
        const std::string svgPath = (scratch.path / ("chart" + std::to_string(k) + ".svg")).string();
        std::string svg;
        // An empty error here means that the drawing worked and reading the picture back did not,
        // so the message is made up on the spot.
        if (!renderChart(chart, render, svgPath, error) || !readWhole(svgPath, svg)) {
          progress.finish();
          std::cerr << "qelvane: " << (error.empty() ? "cannot read back " + svgPath : error) << "\n";
          return 2;
        }
        row.svg = inlineSvg(svg, "c" + std::to_string(k) + "-");
      } else {
        row.json = chartJson(chart, series, *study, p, decimals);
      }
      rows.push_back(std::move(row));
      ++k;
    }
    if (o.outcomes) {
      // Over the bars the study uses, as the chart shows them; a whole long file would take minutes.
      OutcomeOptions oo;
      oo.scan = scanSettingsOfStudy(*study);
      // Added for each file that got this far, also when it has no pattern to show, so the
      // statistics can cover more files than the table.
      outcomes[section].push_back(replayOutcomes(linkedCoreApi(), series, oo));
    }
    progress.fileDone(bars);
  }
  progress.finish();

  const bool dark = theme == ChartTheme::Dark;
  // The page is gathered in memory, and the output file is not touched until the text is complete.
  std::ostringstream h;
  // The class sits on the root element, where the ":root.dark" rule of kPageStyle picks it up.
  h << "<!DOCTYPE html>\n<html lang=\"en\"" << (dark ? " class=\"dark\"" : "") << "><head><meta charset=\"utf-8\">"
    << "<meta name=\"viewport\" content=\"width=device-width\"><title>Qelvane report</title>"
    << "<style>" << (o.staticPage ? kStyle : kPageStyle) << "</style></head><body>\n";
  // Counted are the files read; those that failed are named.
  h << "<h1>Qelvane report</h1>\n<p class=\"note\">" << rows.size() << (rows.size() == 1 ? " pattern" : " patterns")
    << " from " << read.size() << (read.size() == 1 ? " file" : " files") << ": the newest " << o.perFile
    << " confirmed and pending of each file. Click a heading to sort"
    << (o.staticPage ? "" : ", a row to see its chart; drag, scroll and hover on a chart to pan, zoom and read its bars")
    << ".</p>\n";
  if (!failed.empty()) {
    h << "<p class=\"errors\">" << failed.size() << (failed.size() == 1 ? " file" : " files")
      << " could not be read:</p>\n<ul class=\"errors\">";
    // The messages contain file names, which may hold characters that mean something in HTML.
    for (const std::string& f : failed) h << "<li>" << escaped(f) << "</li>";
    h << "</ul>\n";
  }
  int index = 0;  // of the charts, across the sections
  for (size_t section = 0; section < each.size(); ++section) {
    const std::string tf = each[section].name;
    if (!tf.empty()) h << "<h2 id=\"timeframe-" << tf << "\">Timeframe " << tf << "</h2>\n";
    // A table wider than the window (long names) scrolls in its own box, never the page.
    h << "<div class=\"wide\"><table" << (section == 0 ? " id=\"patterns\"" : "") << " class=\"patterns\""
      << (tf.empty() ? "" : " data-timeframe=\"" + tf + "\"") << "><thead><tr>";
    // The second text becomes data-kind, by which kScript compares the data-v values as numbers or
    // as text. It finds the cell by the heading's place, so the cells below must follow this
    // order.
    const std::pair<const char*, const char*> heads[] = {
        {"Symbol", "text"}, {"Type", "text"}, {"Direction", "text"}, {"Start", "text"}, {"End", "text"},
        {"Completion", "num"}, {"Stop", "num"}, {"T1", "num"},        {"T2", "num"},    {"State", "text"},
        {"Status", "text"}};
    for (const auto& [name, kind] : heads) h << "<th data-kind=\"" << kind << "\">" << name << "</th>";
    // Without a data-kind this heading is not sortable.
    if (o.staticPage) h << "<th>Chart</th>";
    h << "</tr></thead>\n<tbody>\n";
    // Remembered so that the chart boxes, written after the table, can count from the same number
    // as its lines.
    const int first = index;
    for (const Row& r : rows) {
      if (r.section != section) continue;
      const ChartedPattern& p = r.p;
      const char* dir = p.direction == 1 ? "bullish" : "bearish";
      const std::string start = formatDateTime(p.startTime, r.intraday), end = formatDateTime(p.endTime, r.intraday);
      const std::string sym = escaped(r.symbol);
      char id[32];
      std::snprintf(id, sizeof id, "%.0f", p.id);
      // data-chart carries the number that a click on the line uses to find the box "chart-N".
      h << "<tr class=\"pattern\" data-symbol=\"" << sym << "\" data-id=\"" << id << "\" data-state=\""
        << listName(p.list) << "\" data-chart=\"" << index << "\">";
      h << "<td data-v=\"" << sym << "\">" << sym << "</td>";
      h << "<td data-v=\"" << patternTypeName(p.type) << "\">" << patternTypeName(p.type) << "</td>";
      h << "<td data-v=\"" << dir << "\" class=\"" << (p.direction == 1 ? "bull" : "bear") << "\">" << dir << "</td>";
      h << "<td data-v=\"" << start << "\">" << start << "</td><td data-v=\"" << end << "\">" << end << "</td>";
      // The record's prices where there is one: the file's own, levels at its decimals.
      const PatternRecord& rec = r.record;
      const double levels[4] = {r.hasRecord ? rec.completionPoint().price : p.d, r.hasRecord ? rec.stop : p.stop,
                                r.hasRecord ? rec.t1 : p.t1, r.hasRecord ? rec.t2 : p.t2};
      // data-v holds eight decimals for sorting, while the cell shows the price at the file's own
      // decimals.
      for (double v : levels)
        h << "<td class=\"num\" data-v=\"" << number(v, 8) << "\">" << displayPrice(v, r.decimals) << "</td>";
      h << "<td data-v=\"" << listName(p.list) << "\">" << listName(p.list) << "</td>";
      // Sorting goes by the bare status name, so patterns of one status stay together whatever age
      // the cell shows.
      h << "<td data-v=\"" << (r.hasRecord ? statusName(r.record.status) : "") << "\">" << escaped(statusText(r))
        << "</td>";
      if (o.staticPage) h << "<td class=\"chart\">" << r.svg << "</td>";
      h << "</tr>\n";
      ++index;
    }
    h << "</tbody></table></div>\n";
    // The section's patterns as data, in the record scan and watch write (docs/record.md).
    h << "<script type=\"application/json\" class=\"qelvane-patterns\"" << (section == 0 ? " id=\"qelvane-patterns\"" : "")
      << (tf.empty() ? "" : " data-timeframe=\"" + tf + "\"") << ">" << recordsData(rows, section) << "</script>\n";
    if (!o.staticPage) {
      // Goes through the same rows with the same test as the table above, so box and line get
      // equal numbers.
      int at = first;
      for (const Row& r : rows) {
        if (r.section != section) continue;
        h << "<section class=\"chart\" id=\"chart-" << at << "\" data-chart=\"" << at << "\"><h3 class=\""
          << (r.p.direction == 1 ? "bull" : "bear") << "\">" << escaped(patternHeading(r, tf))
          << "</h3><div class=\"ohlc\"></div><div class=\"plot\"></div></section>\n";
        ++at;
      }
    }
    // Empty when each file of the section failed; the table is then left out.
    if (o.outcomes && !outcomes[section].empty()) {
      // How the confirmed patterns of these files played out, replayed bar by bar.
      h << "<h2>Outcomes" << (tf.empty() ? "" : ", " + tf) << "</h2>\n<p class=\"note\">Every confirmed pattern of the bars the study uses in each file, "
           "followed from the bar it was first seen: the first of T1 and the stop decides; 95&nbsp;% intervals in "
           "brackets.</p>\n";
      h << "<table" << (section == 0 ? " id=\"outcomes\"" : "") << "><thead><tr><th>Pattern</th><th>Patterns</th><th>T1 first</th><th>T2</th>"
           "<th>Stop first</th><th>Timed out</th><th>Open</th><th>Median bars to T1</th></tr></thead><tbody>\n";
      for (const OutcomeGroup& g : summarize(outcomes[section], false)) {
        // The label is plain text and gets escaped; percent() returns markup and does not.
        h << "<tr><td>" << escaped(groupLabel(g)) << "</td><td class=\"num\">" << g.count << "</td><td class=\"num\">"
          << percent(g.t1Rate) << "</td><td class=\"num\">" << percent(g.t2Rate) << "</td><td class=\"num\">"
          << percent(g.stopRate) << "</td><td class=\"num\">" << percent(g.timeoutRate) << "</td><td class=\"num\">"
          << g.open << "</td><td class=\"num\">" << number(g.medianBarsT1, 0) << "</td></tr>\n";
      }
      h << "</tbody></table>\n";
    }
  }
  if (!o.staticPage) {
    h << "<details><summary>Charts drawn with TradingView Lightweight Charts&trade; (Apache License 2.0)</summary><pre>"
      << escaped(std::string(chartLibraryLicence())) << "</pre></details>\n";
    h << "<script type=\"application/json\" id=\"qel-data\">{\"theme\":\"" << (dark ? "dark" : "light")
      << "\",\"charts\":[";
    // Written in the order of `rows`, since build() uses the box's number as an index into this
    // array.
    for (size_t r = 0; r < rows.size(); ++r) h << (r ? ",\n" : "\n") << rows[r].json;
    // The library comes first, because kPageScript takes window.LightweightCharts as soon as it
    // runs.
    h << "]}</script>\n<script>" << scriptText(chartLibraryScript()) << "</script>\n<script>" << kPageScript
      << "</script>\n";
  }
  // At the end of the body, where the headings it looks up already exist. Sorting moves the table
  // lines themselves, so their data-chart and click handlers go with them.
  h << "<script>" << kScript << "</script>\n</body></html>\n";

  AtomicFile out(o.out);
  out.stream() << h.str();
  // The failure to write is found here, and nothing is reported as written before it.
  if (!out.commit(error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  std::cout << "Wrote " << fs::absolute(o.out).string() << " (" << rows.size() << " patterns from " << read.size()
            << (read.size() == 1 ? " file" : " files");
  if (!failed.empty()) std::cout << "; " << failed.size() << " could not be read";
  std::cout << ")\n";
  // A page that lacks some file still counts as written, but the exit code lets a calling script
  // notice.
  return failed.empty() ? 0 : 1;
}

}  // namespace qelhost
