#include "host/commands/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "host/commands/chart.h"
#include "host/commands/common.h"
#include "host/commands/csvOptions.h"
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

namespace fs = std::filesystem;

namespace qelhost {

namespace {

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

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// An SVG file's picture for a place in the page: the XML prolog goes, and its ids (Cairo names
// every picture's glyphs and clips alike) get a prefix of their own.
std::string inlineSvg(const std::string& svg, const std::string& prefix) {
  const size_t at = svg.find("<svg");
  if (at == std::string::npos) return "";
  std::string s = svg.substr(at);
  replaceAll(s, "id=\"", "id=\"" + prefix);
  replaceAll(s, "href=\"#", "href=\"#" + prefix);
  replaceAll(s, "url(#", "url(#" + prefix);
  return s;
}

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
  fs::path path;
  ScratchFolder() {
    std::random_device seed;
    std::error_code ec;
    for (int attempt = 0; attempt < 20 && path.empty(); ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "qelvane-report-%08x%08x", seed(), seed());
      const fs::path p = fs::temp_directory_path(ec) / name;
      if (!ec && fs::create_directory(p, ec) && !ec) path = p;  // false: it was there already
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string number(double v, int decimals) {
  if (!std::isfinite(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string percent(const Rate& r) {
  if (!std::isfinite(r.value)) return "&ndash;";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f%% <small>(%.0f&ndash;%.0f)</small>", 100 * r.value, 100 * r.lo, 100 * r.hi);
  return buf;
}

struct Row {
  size_t section = 0;  // the timeframe's place in --timeframe's list
  std::string symbol;
  ChartedPattern p;
  PatternRecord record;  // the pattern as scan writes it: completion, levels, status
  bool hasRecord = false;
  int decimals = 2;
  bool intraday = false;
  std::string svg;
};

// The records of the patterns the study draws, as scan writes them: the same engine settings and
// bars, the file's own prices.
std::vector<PatternRecord> studyRecords(const BarSeries& series, const StudyInstance& study) {
  const ScanResult r = scanSeries(linkedCoreApi(), series, scanSettingsOfStudy(study));
  if (!r.error.empty()) return {};
  return patternRecords(r, series, 0);
}

// The report's data: one record per row of the table, as JSON text safe inside a script element.
std::string recordsData(const std::vector<Row>& rows, size_t section) {
  std::string json = "[";
  for (const Row& r : rows) {
    if (!r.hasRecord || r.section != section) continue;
    json += (json.size() > 1 ? ",{" : "{") + recordJsonFields(r.record) + "}";
  }
  json += "]";
  std::string out;
  for (char c : json) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return out;
}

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

}  // namespace

Command setupReport(CLI::App& app) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* report = app.add_subcommand(
      "report", "One HTML page for a watch-list: the newest patterns of every file in a sortable "
                "table, each with its chart, and how such patterns played out. The page needs no "
                "network.\nExample: qelvane report watchlist/ -o report.html");
  report->add_option("files", o->inputs, "Price files, or folders of .csv price files, e.g. watchlist/ data/spx_daily.csv")
      ->required();
  report->add_option("-o,--out", o->out, "The page to write, e.g. -o report.html")->required();
  report->add_option("--per-file", o->perFile, "Newest confirmed and pending patterns per file, e.g. --per-file 3")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  report->add_option("--width", o->width, "Width of each chart in pixels, e.g. --width 1200")->capture_default_str();
  report->add_option("--height", o->height, "Height of each chart in pixels, e.g. --height 500")->capture_default_str();
  report->add_option("--theme", o->theme, "Colours of the charts: light or dark, e.g. --theme dark")
      ->check(CLI::IsMember({"light", "dark"}))
      ->capture_default_str();
  report->add_flag("!--no-outcomes", o->outcomes, "Leave out the outcome statistics (they replay every file bar by bar)");
  addMaxFileSizeOption(*report, o->maxFileSize);
  addCsvOptions(*report, o->csv);
  addTimeframeOption(*report, o->csv, true);
  report->add_option("--plugin", o->plugin, kPluginHelp);
  return {report, [o] { return runReport(*o); }};
}

int runReport(const ReportOptions& o) {
  const std::vector<std::string> files = expandInputs(o.inputs);
  std::string error;
  auto plugin = loadPlugin(o.plugin);
  if (!plugin) return 2;
  ScratchFolder scratch;
  if (scratch.path.empty()) {
    std::cerr << "qelvane: cannot make a scratch folder for the charts\n";
    return 2;
  }
  const ChartTheme theme = o.theme == "dark" ? ChartTheme::Dark : ChartTheme::Light;
  std::vector<Row> rows;
  std::vector<std::string> failed;
  // Several timeframes: a section of the page for each, every file read at each.
  const std::vector<Timeframe> each = o.csv.timeframes.size() > 1 ? o.csv.timeframes : std::vector<Timeframe>{{}};
  std::vector<std::vector<FileOutcomes>> outcomes(each.size());
  int k = 0;
  // (section, file): each file at each timeframe, in the order of the sections
  std::vector<std::pair<size_t, std::string>> reads;
  for (size_t section = 0; section < each.size(); ++section)
    for (const std::string& file : files) reads.emplace_back(section, file);
  for (const auto& [section, file] : reads) {
    BarSeries series;
    CsvOptions reading = o.csv;
    if (each.size() > 1) reading.timeframes = {each[section]};
    try {
      series = readPriceFile(file, o.maxFileSize, reading);
    } catch (const std::runtime_error& e) {  // a malformed file or one that cannot be read
      std::cerr << "qelvane: " << e.what() << "\n";
      failed.push_back(e.what());
      continue;
    }
    Chart chart(series.symbol, priceStepOf(series.bars));
    chart.onLog = [&](const StudyInstance& s, const LogEntry& e) {
      if (!e.isAlert && !isNothingToScanLog(e.text))
        std::cerr << "qelvane: " << file << ": " << s.graphName() << ": " << e.text << "\n";
    };
    chart.setBars(series.bars);
    StudyInstance* study = chart.addStudy(plugin, findStudyFunction(listStudies(plugin), "Qelvane Scanner"), error);
    if (study == nullptr) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    applyTheme(chart, theme);
    chart.calculateAll();
    std::vector<ChartedPattern> found = chartedPatterns(chart, *study, error);
    if (!error.empty()) {
      failed.push_back(file + ": " + error);
      error.clear();
      continue;
    }
    if (found.size() > size_t(o.perFile)) found.resize(size_t(o.perFile));
    const std::vector<PatternRecord> records = studyRecords(series, *study);
    for (const ChartedPattern& p : found) {
      ChartRenderOptions render;
      render.width = o.width;
      render.height = o.height;
      render.theme = theme;
      render.frameStart = p.startBar;
      render.frameEnd = p.endBar;
      const std::string svgPath = (scratch.path / ("chart" + std::to_string(k) + ".svg")).string();
      Row row;
      row.section = section;
      row.symbol = series.symbol;
      row.p = p;
      row.decimals = series.priceDecimals;
      row.intraday = series.intraday;
      for (const PatternRecord& rec : records)
        if (rec.list == p.list && rec.id == p.id && rec.type == p.type) {
          row.record = rec;
          row.hasRecord = true;
          break;
        }
      std::string svg;
      if (!renderChart(chart, render, svgPath, error) || !readWhole(svgPath, svg)) {
        std::cerr << "qelvane: " << (error.empty() ? "cannot read back " + svgPath : error) << "\n";
        return 2;
      }
      row.svg = inlineSvg(svg, "c" + std::to_string(k) + "-");
      rows.push_back(std::move(row));
      ++k;
    }
    if (o.outcomes) {
      // Over the bars the study uses, as the chart shows them; a whole long file would take minutes.
      OutcomeOptions oo;
      oo.scan = scanSettingsOfStudy(*study);
      outcomes[section].push_back(replayOutcomes(linkedCoreApi(), series, oo));
    }
  }

  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    << "<meta name=\"viewport\" content=\"width=device-width\"><title>Qelvane report</title>"
    << "<style>" << kStyle << "</style></head><body>\n";
  h << "<h1>Qelvane report</h1>\n<p class=\"note\">" << files.size() << (files.size() == 1 ? " file, " : " files, ")
    << rows.size() << (rows.size() == 1 ? " pattern" : " patterns") << ": the newest " << o.perFile
    << " confirmed and pending of each file. Click a heading to sort.</p>\n";
  if (!failed.empty()) {
    h << "<ul class=\"errors\">";
    for (const std::string& f : failed) h << "<li>" << escaped(f) << "</li>";
    h << "</ul>\n";
  }
  for (size_t section = 0; section < each.size(); ++section) {
    const std::string tf = each[section].name;
    if (!tf.empty()) h << "<h2 id=\"timeframe-" << tf << "\">Timeframe " << tf << "</h2>\n";
    h << "<table" << (section == 0 ? " id=\"patterns\"" : "") << " class=\"patterns\"" << (tf.empty() ? "" : " data-timeframe=\"" + tf + "\"") << "><thead><tr>";
    const std::pair<const char*, const char*> heads[] = {
        {"Symbol", "text"}, {"Type", "text"}, {"Direction", "text"}, {"Start", "text"}, {"End", "text"},
        {"Completion", "num"}, {"Stop", "num"}, {"T1", "num"},        {"T2", "num"},    {"State", "text"},
        {"Status", "text"}};
    for (const auto& [name, kind] : heads) h << "<th data-kind=\"" << kind << "\">" << name << "</th>";
    h << "<th>Chart</th></tr></thead>\n<tbody>\n";
    for (const Row& r : rows) {
      if (r.section != section) continue;
      const ChartedPattern& p = r.p;
      const char* dir = p.direction == 1 ? "bullish" : "bearish";
      const std::string start = formatDateTime(p.startTime, r.intraday), end = formatDateTime(p.endTime, r.intraday);
      const std::string sym = escaped(r.symbol);
      char id[32];
      std::snprintf(id, sizeof id, "%.0f", p.id);
      h << "<tr class=\"pattern\" data-symbol=\"" << sym << "\" data-id=\"" << id << "\" data-state=\""
        << listName(p.list) << "\">";
      h << "<td data-v=\"" << sym << "\">" << sym << "</td>";
      h << "<td data-v=\"" << patternTypeName(p.type) << "\">" << patternTypeName(p.type) << "</td>";
      h << "<td data-v=\"" << dir << "\" class=\"" << (p.direction == 1 ? "bull" : "bear") << "\">" << dir << "</td>";
      h << "<td data-v=\"" << start << "\">" << start << "</td><td data-v=\"" << end << "\">" << end << "</td>";
      // The record's prices where there is one: the file's own, levels at its decimals.
      const PatternRecord& rec = r.record;
      const double levels[4] = {r.hasRecord ? rec.completionPoint().price : p.d, r.hasRecord ? rec.stop : p.stop,
                                r.hasRecord ? rec.t1 : p.t1, r.hasRecord ? rec.t2 : p.t2};
      for (double v : levels)
        h << "<td class=\"num\" data-v=\"" << number(v, 8) << "\">" << displayPrice(v, r.decimals) << "</td>";
      h << "<td data-v=\"" << listName(p.list) << "\">" << listName(p.list) << "</td>";
      const std::string status = r.hasRecord && rec.status != PatternStatus::none
                                     ? std::string(statusName(rec.status)) + ", " + std::to_string(rec.barsSince) +
                                           (rec.barsSince == 1 ? " bar ago" : " bars ago")
                                     : "";
      h << "<td data-v=\"" << (r.hasRecord ? statusName(rec.status) : "") << "\">" << escaped(status) << "</td>";
      h << "<td class=\"chart\">" << r.svg << "</td></tr>\n";
    }
    h << "</tbody></table>\n";
    // The section's patterns as data, in the record scan and watch write (docs/record.md).
    h << "<script type=\"application/json\" class=\"qelvane-patterns\"" << (section == 0 ? " id=\"qelvane-patterns\"" : "")
      << (tf.empty() ? "" : " data-timeframe=\"" + tf + "\"") << ">" << recordsData(rows, section) << "</script>\n";
    if (o.outcomes && !outcomes[section].empty()) {
      // How the confirmed patterns of these files played out, replayed bar by bar.
      h << "<h2>Outcomes" << (tf.empty() ? "" : ", " + tf) << "</h2>\n<p class=\"note\">Every confirmed pattern of the bars the study uses in each file, "
           "followed from the bar it was first seen: the first of T1 and the stop decides; 95&nbsp;% intervals in "
           "brackets.</p>\n";
      h << "<table" << (section == 0 ? " id=\"outcomes\"" : "") << "><thead><tr><th>Pattern</th><th>Patterns</th><th>T1 first</th><th>T2</th>"
           "<th>Stop first</th><th>Timed out</th><th>Open</th><th>Median bars to T1</th></tr></thead><tbody>\n";
      for (const OutcomeGroup& g : summarize(outcomes[section], false)) {
        h << "<tr><td>" << escaped(groupLabel(g)) << "</td><td class=\"num\">" << g.count << "</td><td class=\"num\">"
          << percent(g.t1Rate) << "</td><td class=\"num\">" << percent(g.t2Rate) << "</td><td class=\"num\">"
          << percent(g.stopRate) << "</td><td class=\"num\">" << percent(g.timeoutRate) << "</td><td class=\"num\">"
          << g.open << "</td><td class=\"num\">" << number(g.medianBarsT1, 0) << "</td></tr>\n";
      }
      h << "</tbody></table>\n";
    }
  }
  h << "<script>" << kScript << "</script>\n</body></html>\n";

  AtomicFile out(o.out);
  {
    std::ofstream f(out.tempPath(), std::ios::binary);
    f << h.str();
    f.close();
    if (!f) {
      std::cerr << "qelvane: cannot write " << o.out << "\n";
      return 2;
    }
  }
  if (!out.commit(error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  std::cout << "Wrote " << fs::absolute(o.out).string() << " (" << rows.size() << " patterns from " << files.size()
            << (files.size() == 1 ? " file)\n" : " files)\n");
  return failed.empty() ? 0 : 1;
}

}  // namespace qelhost
