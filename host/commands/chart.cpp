/*
 * Draws a price file as a chart picture with the pattern study and chosen indicator studies on it.
 * setupChart binds the command line to a shared options object, and its callback hands that to
 * runChart, which reads the bars, settles the view, loads the plug-in, opens the chart and renders
 * it. The chart's patterns are found by scanning its bars again with the study's own settings; the
 * result serves both the pictures of single patterns and the note that no pattern is in view.
 * Errors go to stderr with exit code 2, and the view must be settled before the bars are released.
 */
#include "host/commands/chart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host/commands/common.h"
#include "host/commands/csvOptions.h"
#include "host/render/qelChartSession.h"
#include "host/runtime/qelStudyInputs.h"
#include "host/io/qelAtomicFile.h"
#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"
#include "host/runtime/qelHost.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanOutput.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// Turns --from/--to/--last into the renderer's view; false with `error` set when they do not fit.
bool chooseView(const ChartOptions& o, const std::vector<int64_t>& times, ChartRenderOptions& render,
                std::string& error) {
  // lastGiven is needed because lastBars holds a default even when --last wasn't given, so its
  // value can't tell the two cases apart.
  if (!o.from.empty() && !o.to.empty() && o.lastGiven) {
    error = "give at most two of --from, --to and --last";
    return false;
  }
  // Without dates the renderer's own lastBars, given or default, decides the view.
  if (o.from.empty() && o.to.empty()) return true;
  if (!barRangeOfDates(times, o.from, o.to, render.firstBar, render.lastBar, error)) return false;
  // --from alone runs to the newest bar unless --last says how many bars.
  if (!o.from.empty() && o.to.empty() && !o.lastGiven) render.lastBars = 0;
  return true;
}

}  // namespace

// Translates the study's inputs into the settings of a scan, so that scanning the same bars
// follows what the user set with --input and --set.
ScanSettings scanSettingsOfStudy(const StudyInstance& study) {
  const QelStudyInterface& sc = study.sc();
  ScanSettings s;
  for (const qelmodel::SettingDef& d : qelmodel::kSettings) {
    // A negative index marks a setting without a study input; it keeps the default from
    // ScanSettings.
    if (d.studyInput < 0) continue;
    // Inputs are held as floating-point values. A switch is on for anything but zero; a
    // whole-number setting is rounded to the nearest integer before its studyOffset is added, so
    // 2.9999 with an offset of 1 gives 4.
    const double v = sc.inputs[d.studyInput].value;
    if (d.kind == qelmodel::SettingKind::Switch)
      s.booleans[d.position] = v != 0.0 ? 1.0 : 0.0;
    else
      s.numbers[d.position] = d.integral ? std::nearbyint(v) + d.studyOffset : v;
  }
  // The number of bars isn't part of the settings table's two arrays, so it is copied on its own.
  s.bars = int32_t(std::nearbyint(sc.inputs[qelmodel::kTotalBars.studyInput].value));
  return s;
}

namespace {

// Makes a name fit for a file name: ASCII letters become lower case, digits stay, and other
// characters turn into a dash one for one, so "AB CD" gives "ab-cd". The casts to unsigned char
// are needed because the character functions are undefined for negative values.
std::string lowerName(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    out += std::isalnum(static_cast<unsigned char>(*p)) ? char(std::tolower(static_cast<unsigned char>(*p))) : '-';
  return out;
}

// What a pattern's own picture is of: type, direction, completion date and price, list and
// status, from the pattern's record (the file's prices) where there is one.
std::string patternTitle(const ChartedPattern& p, const std::vector<PatternRecord>& records, int decimals) {
  // Times are microseconds, so a remainder within the day means that the end has a time of day to
  // show. The test looks at this pattern's end alone.
  const bool intraday = p.endTime % qelsdk::kMicrosPerDay != 0;
  // Stays null when no record has the same list, ID and type. The title then leaves out the status
  // and takes the price from the chart's pattern.
  const PatternRecord* rec = nullptr;
  for (const PatternRecord& r : records)
    if (r.list == p.list && r.id == p.id && r.type == p.type) rec = &r;
  std::string status = listName(p.list);
  if (rec != nullptr && rec->status != PatternStatus::none)
    status += std::string(", ") + statusName(rec->status) + ", " + std::to_string(rec->barsSince) +
              (rec->barsSince == 1 ? " bar ago" : " bars ago");
  // The two escaped bytes are a middle dot in UTF-8.
  return std::string(p.direction == 1 ? "bullish " : "bearish ") + patternTypeName(p.type) + "  \xC2\xB7  completed " +
         formatDateTime(p.endTime, intraday) + " at " + displayPrice(rec ? rec->completionPoint().price : p.d, decimals) +
         "  \xC2\xB7  " + status;
}

// Draws each confirmed and pending pattern of the pattern study (or the one with o.pattern's ID),
// framed around it.
int drawPatterns(const ChartOptions& o, const Chart& chart, const BarSeries& series,
                 const ChartRenderOptions& base) {
  // A borrowed pointer; the chart owns the study and must outlive its use here.
  const StudyInstance* study = nullptr;
  for (const auto& s : chart.studies())
    if (s->functionName() == "scsf_QELSetup") study = s.get();
  if (study == nullptr) {
    std::cerr << "qelvane: --each-pattern and --pattern need the pattern study (not --no-patterns)\n";
    return 2;
  }
  std::string error;
  const std::vector<ChartedPattern> found = chartedPatterns(chart, *study, error);
  // chartedPatterns returns an empty list both on failure and when there is nothing to find, so
  // the error text is what tells them apart.
  if (!error.empty()) {
    std::cerr << "qelvane: " << o.file << ": " << error << "\n";
    return 2;
  }
  // The patterns' records, as scan writes them, for the titles' status.
  std::vector<PatternRecord> records;
  // The records come from a scan of the file's bars, the patterns from the bars of the chart. They
  // are matched only when both have the same number of bars; otherwise, or when the scan fails,
  // the titles go without a status and the pictures are still drawn.
  if (series.bars.size() == size_t(chart.barCount())) {
    const ScanResult r = scanSeries(linkedCoreApi(), series, scanSettingsOfStudy(*study));
    if (r.error.empty()) records = patternRecords(r, series, 0);
  }
  // Both modes fill this list of patterns and output paths first, so a bad folder or an unknown ID
  // is reported before a picture is drawn.
  std::vector<std::pair<ChartedPattern, std::string>> todo;
  if (o.eachPattern) {
    std::error_code ec;
    fs::create_directories(o.out, ec);
    // create_directories returns false without an error when the folder already exists, so its
    // return value isn't used. The second test makes sure that what stands there is a folder.
    if (ec || !fs::is_directory(o.out)) {
      std::cerr << "qelvane: cannot make the folder " << o.out << (ec ? ": " + ec.message() : "") << "\n";
      return 2;
    }
    for (const ChartedPattern& p : found) {
      char name[160];
      // List, ID and type are all part of the name, so patterns that share an ID but not a list or
      // type get separate files. The ID is a double, and %.0f writes it without decimals.
      std::snprintf(name, sizeof name, "%s_%s_%.0f_%s.png", chart.symbol().c_str(), listName(p.list), p.id,
                    lowerName(patternTypeName(p.type)).c_str());
      todo.emplace_back(p, (fs::path(o.out) / name).string());
    }
  } else {
    // IDs were cut to whole numbers in chartedPatterns, so an exact comparison works. The list is
    // sorted by end, newest first, so if an ID occurs twice the pattern that ends later is drawn.
    for (const ChartedPattern& p : found)
      if (p.id == o.pattern) {
        todo.emplace_back(p, o.out);
        break;
      }
    if (todo.empty()) {
      std::cerr << "qelvane: " << o.file << " has no confirmed or pending pattern with ID " << o.pattern;
      if (!found.empty()) {
        std::cerr << "; its IDs:";
        for (const ChartedPattern& p : found) std::cerr << " " << p.id;
      }
      std::cerr << "\n";
      return 2;
    }
  }
  for (const auto& [p, path] : todo) {
    // A new copy of the base options for each picture, so that frame, selection and title don't
    // carry over from the one before.
    ChartRenderOptions render = base;
    render.frameStart = p.startBar;
    render.frameEnd = p.endBar;
    render.selectedList = p.list;
    render.selectedId = p.id;
    // Style 2 hides the other patterns, style 1 draws them faintly.
    render.othersStyle = o.others == "none" ? 2 : 1;
    render.subtitle = patternTitle(p, records, series.priceDecimals);
    // The first failure ends the command; pictures written before it stay on disk.
    if (!renderChart(chart, render, path, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    std::cout << "Wrote " << fs::absolute(path).string() << "\n";
  }
  // Reached with an empty list only for --each-pattern, since an unknown --pattern ID has already
  // returned. Finding nothing there is not an error.
  if (todo.empty()) std::cout << o.file << ": no confirmed or pending patterns\n";
  return 0;
}

// Says so when the default view holds none of the patterns the chart draws: one line naming the
// newest pattern's dates and the options that would show it.
void sayWhenNoPatternInView(const ChartOptions& o, const Chart& chart, const ChartRenderOptions& render) {
  const StudyInstance* study = nullptr;
  for (const auto& s : chart.studies())
    if (s->functionName() == "scsf_QELSetup") study = s.get();
  ChartLayout view;
  std::string error;
  // The note is an extra after a finished picture, so without the pattern study or a layout it is
  // silently left out.
  if (study == nullptr || !layoutChart(chart, render, view, error)) return;
  const std::vector<ChartedPattern> found = chartedPatterns(chart, *study, error);
  // Two ranges overlap when each starts before the other ends. With bars 100 to 200 in view, a
  // pattern from 90 to 110 counts as visible although its start is cut off.
  for (const ChartedPattern& p : found)
    if (p.startBar <= view.lastBar && p.endBar >= view.firstBar) return;
  if (found.empty()) {
    std::cout << o.file << ": no confirmed or pending pattern to draw in this file\n";
    return;
  }
  const ChartedPattern& p = found.front();  // newest end first
  // One bar that isn't at midnight makes the whole file intraday, and both dates are then written
  // with their time.
  const bool intraday = chart.barCount() > 0 && [&] {
    for (int64_t t : chart.time())
      if (t % 86400000000LL != 0) return true;
    return false;
  }();
  // Written without decimals through snprintf, because a stream would by default turn a double
  // such as 1234567 into 1.23457e+06, which is no use as an ID to type.
  char id[32];
  std::snprintf(id, sizeof id, "%.0f", p.id);
  // Its start with a few bars before it, up to the newest bar.
  const int32_t last = chart.barCount() - p.startBar + 5;
  // With 1000 bars and a pattern starting at bar 900, last is 105: the 100 bars from 900 to 999
  // and five before them.
  std::cout << o.file << ": no pattern in view; the newest, " << listName(p.list) << " " << patternTypeName(p.type)
            << " " << directionWord(p.direction) << " from " << formatDateTime(p.startTime, intraday) << " to "
            << formatDateTime(p.endTime, intraday) << ", shows with --pattern " << id << " or --last " << last
            << "\n";
}

}  // namespace

// Scans the chart's own bars with the study's settings and returns the active confirmed and
// pending patterns in chart bar numbers, newest end first. error is set only on failure and isn't
// cleared here, so pass it in empty.
std::vector<ChartedPattern> chartedPatterns(const Chart& chart, const StudyInstance& study, std::string& error) {
  std::vector<ChartedPattern> out;
  // The bars the study uses, as the chart holds them (the study sees them in single precision).
  const ScanSettings settings = scanSettingsOfStudy(study);
  const int32_t n = chart.barCount();
  // With 2500 bars and a limit of 2000 the scan starts at bar 500. A limit of zero, or one not
  // below the bar count, takes the whole chart.
  const int32_t from = settings.bars > 0 && n > settings.bars ? n - settings.bars : 0;
  BarSeries series;
  series.symbol = chart.symbol();
  series.bars.reserve(size_t(n - from));
  for (int32_t b = from; b < n; ++b)
    series.bars.push_back({chart.time()[size_t(b)], chart.open()[size_t(b)], chart.high()[size_t(b)],
                           chart.low()[size_t(b)], chart.close()[size_t(b)], 0});
  const ScanResult r = scanSeries(linkedCoreApi(), series, settings);
  // A failed scan returns the still empty list together with the reason.
  if (!r.error.empty()) {
    error = r.error;
    return out;
  }
  const auto& times = chart.time();
  // File bars to chart bars by their time, so a chart that holds fewer bars still matches.
  auto chartBar = [&](double engineBar, int64_t& time) {
    // The engine counts from the first bar it was given, and r.startBar moves that to a position
    // in series. Position 10 of a series that begins at chart bar 500 is chart bar 510, found
    // through its time.
    const long long k = static_cast<long long>(engineBar) + r.startBar;
    // A position outside the series gives -1 and leaves time untouched; the caller then drops the
    // pattern.
    if (k < 0 || k >= static_cast<long long>(series.bars.size())) return int32_t(-1);
    time = series.bars[size_t(k)].time;
    // The binary search relies on the chart's times being in ascending order. It gives the first
    // bar not before the wanted time, so equality still has to be tested.
    const auto at = std::lower_bound(times.begin(), times.end(), time);
    return at != times.end() && *at == time ? int32_t(at - times.begin()) : int32_t(-1);
  };
  for (const FoundPattern& f : r.patterns) {
    // Potential patterns and those no longer active are left out, so they get neither a picture
    // nor a mention in the messages.
    if ((f.list != QEL_LIST_CONFIRMED && f.list != QEL_LIST_PENDING) || f.items[QEL_ITEM_ACTIVE] != 1.0) continue;
    const double* it = f.items;
    ChartedPattern p;
    p.list = f.list;
    // The engine hands over the ID as a double. Its fraction is cut off so that it can be compared
    // with the whole number given to --pattern.
    p.id = std::trunc(it[QEL_ITEM_ID]);
    p.type = int32_t(it[QEL_ITEM_PATTERN]);
    p.direction = it[QEL_ITEM_PTYPE] > 0 ? 1 : -1;
    p.startBar = chartBar(it[QEL_ITEM_PSTART], p.startTime);
    p.endBar = chartBar(it[QEL_ITEM_PEND], p.endTime);
    // Both ends must lie on the chart, since frames and the test for visibility use them as bar
    // numbers.
    if (p.startBar < 0 || p.endBar < 0) continue;
    // The completion point: D, the Shark's C (in E) or the 5-0's D (in F).
    p.d = p.type == QEL_PAT_SHARK   ? it[QEL_ITEM_E_PVALUE]
          : p.type == QEL_PAT_FIVEO ? it[QEL_ITEM_F_PVALUE]
                                    : it[QEL_ITEM_D_PVALUE];
    p.stop = it[QEL_ITEM_STOP];
    p.t1 = it[QEL_ITEM_T1];
    p.t2 = it[QEL_ITEM_T2];
    out.push_back(p);
  }
  // Callers rely on this order: front() is the newest pattern. Patterns that end on the same bar
  // keep the order of the scan.
  std::stable_sort(out.begin(), out.end(),
                   [](const ChartedPattern& a, const ChartedPattern& b) { return a.endBar > b.endBar; });
  return out;
}

// Declares the command's options and returns it with the function that runs it. Nothing is read or
// drawn here, because the values arrive later, when the command line is parsed.
Command setupChart(CLI::App& app) {
  // CLI11 writes the parsed values straight into this object by reference. The callback returned
  // at the end shares ownership, which keeps the object alive after this function has returned.
  auto o = std::make_shared<ChartOptions>();
  CLI::App* chart = app.add_subcommand(
      "chart", "Calculate the pattern study and any indicator studies over a price file and draw "
               "the chart into a PNG or SVG file.\n"
               "Example: qelvane chart data/spx_daily.csv -o spx.png --study KRI --study \"Zorvin "
               "Bands\" --from 2018-01-02 --to 2018-10-31");
  addPriceFileArgument(*chart, o->file);
  chart->add_option("-o,--out", o->out, "Output image, a .png or .svg file, e.g. -o spx.svg")->required();
  chart->add_option("--study", o->studies,
                    "Indicator study to add, by name, repeatable: KRI, \"KRI Arrows\", \"Dorn RSI\", "
                    "\"RSI Tolm\", \"Zorvin Bands\", e.g. --study \"Dorn RSI\"");
  chart->add_option("--input", o->inputs,
                    "Study input [STUDY.]N=VALUE by number (see: qelvane studies NAME), repeatable; "
                    "without STUDY the pattern study's, e.g. --input 20=15, --input \"Dorn RSI.0=21\"");
  chart->add_option("--set", o->sets,
                    "Study input [STUDY.]NAME=VALUE by name, repeatable; without STUDY the pattern "
                    "study's, which also takes the names of scan --set (gartley, max-length, "
                    "potential-logic, bars, ...), e.g. --set gartley=no --set \"Zone Line Extension "
                    "Bars=20\" --set \"Dorn RSI.RSI Period=21\"");
  chart->add_flag("--no-patterns", o->noPatterns,
                  "Leave the pattern study off the chart, e.g. --no-patterns --study KRI");
  // The option is kept so that the callback can ask whether it was given; lastBars alone would
  // show the default.
  auto* lastOpt =
      chart->add_option("--last", o->render.lastBars,
                        "Bars in view (0 = all): the newest N, or N from --from, or N up to --to, "
                        "e.g. --last 300")
          ->check(CLI::NonNegativeNumber)
          ->capture_default_str();
  chart->add_option("--from", o->from,
                    "First bar in view: the first bar on or after this date or date-time; alone it "
                    "shows the bars from there to the newest, e.g. --from 2018-01-02 or --from "
                    "\"2013-05-01 09:30\"");
  chart->add_option("--to", o->to,
                    "Last bar in view: the last bar on or before this date (the whole day) or "
                    "date-time; the bars after it lie off to the right as on a chart scrolled back, "
                    "e.g. --to 2018-10-31");
  chart->add_option("--width", o->render.width, "Image width in pixels, e.g. --width 1920")
      ->capture_default_str();
  chart->add_option("--height", o->render.height, "Image height in pixels, e.g. --height 1080")
      ->capture_default_str();
  chart->add_option("--theme", o->theme, "Colours of the chart: light or dark, e.g. --theme dark")
      ->check(CLI::IsMember({"light", "dark"}))
      ->capture_default_str();
  chart->add_option("--tick-size", o->tickSize, kTickSizeHelp)->check(finitePositive());
  chart->add_option("--plugin", o->plugin, kPluginHelp);
  addMaxFileSizeOption(*chart, o->maxFileSize);
  addCsvOptions(*chart, o->csv);
  addTimeframeOption(*chart, o->csv, false);
  // Kept so that --pattern can exclude it: the first writes one file to -o, the second fills a
  // folder of that name.
  auto* each = chart->add_flag("--each-pattern", o->eachPattern,
                               "One picture per confirmed and pending pattern, framed around it, into "
                               "the folder -o, e.g. --each-pattern -o spx-patterns/");
  // runChart takes a negative value as not given, so the check for non-negative numbers keeps a
  // typed ID from meaning that.
  chart->add_option("--pattern", o->pattern,
                    "Draw only the confirmed or pending pattern with this ID (see qelvane scan), "
                    "framed around it, e.g. --pattern 12")
      ->check(CLI::NonNegativeNumber)
      ->excludes(each);
  chart->add_option("--others", o->others,
                    "With --pattern or --each-pattern, the other patterns: faint (legs only, no "
                    "zone lines or labels) or none, e.g. --others none")
      ->check(CLI::IsMember({"faint", "none"}))
      ->capture_default_str();
  return {chart, [o, lastOpt] {
            // count() is known only after parsing, so it is read in the callback and not while the
            // options are being declared.
            o->lastGiven = lastOpt->count() > 0;
            return runChart(*o);
          }};
}

// Returns the exit code: 0 when the command has done its work, 2 when a step failed.
int runChart(const ChartOptions& o) {
  BarSeries series = readPriceFile(o.file, o.maxFileSize, o.csv);
  // Tested before anything is written, so that a mistyped -o can't replace the price file with a
  // picture.
  std::string error = outputIsAnInput(o.out, {o.file});
  if (!error.empty()) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  // A copy, because the options are const here and chooseView and the theme change it.
  ChartRenderOptions render = o.render;
  std::vector<int64_t> times;
  times.reserve(series.bars.size());
  for (const Bar& b : series.bars) times.push_back(b.time);
  if (!chooseView(o, times, render, error)) {
    std::cerr << "qelvane: " << o.file << ": " << error << "\n";
    return 2;
  }
  // Swapping with an empty vector gives the memory back at once, while clear() would keep the
  // capacity. The times have served their purpose once the view is settled.
  std::vector<int64_t>().swap(times);
  auto plugin = loadPlugin(o.plugin);
  if (!plugin) return 2;
  const ChartTheme theme = o.theme == "dark" ? ChartTheme::Dark : ChartTheme::Light;
  ChartRecipe recipe;
  // The pattern study goes in first, ahead of the studies in the order they were named on the
  // command line.
  if (!o.noPatterns) recipe.studies.push_back(kPatternStudyName);
  recipe.studies.insert(recipe.studies.end(), o.studies.begin(), o.studies.end());
  recipe.theme = theme;
  // Both kinds of setting carry the pattern study's name as the one meant when a text has no STUDY
  // part, so 20=15 goes to that study.
  recipe.inputs = {{"--input", o.inputs, kPatternStudyName}, {"--set", o.sets, kPatternStudyName}};
  // The instrument's price step decides the decimals prices show with, unless given.
  recipe.tickSize = o.tickSize;
  recipe.onLog = printStudyLog;
  // The chart is built from series.bars, so they may be released only after this call.
  const std::unique_ptr<Chart> chart = openChart(plugin, series.symbol, series.bars, recipe, error);
  if (!chart) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  // The chart holds its own copy from here on; a pattern's picture still wants the file's prices.
  if (!o.eachPattern && o.pattern < 0) std::vector<Bar>().swap(series.bars);
  render.theme = theme;
  // A pattern's picture has its own frame and its own output path, so this mode replaces the
  // single chart below.
  if (o.eachPattern || o.pattern >= 0) return drawPatterns(o, *chart, series, render);
  if (!renderChart(*chart, render, o.out, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  std::cout << "Wrote " << fs::absolute(o.out).string() << "\n";
  // Comes after the picture has been written, and its result doesn't change the exit code. Without
  // the pattern study there is nothing to look for.
  if (!o.noPatterns) sayWhenNoPatternInView(o, *chart, render);
  return 0;
}

}  // namespace qelhost
