#include "commands/chart.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "commands/common.h"
#include "commands/csvOptions.h"
#include "commands/studyInputs.h"
#include "qelCsv.h"
#include "qelHost.h"
#include "qelScan.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// Turns --from/--to/--last into the renderer's view; false with `error` set when they do not fit.
bool chooseView(const ChartOptions& o, const std::vector<int64_t>& times, ChartRenderOptions& render,
                std::string& error) {
  if (!o.from.empty() && !o.to.empty() && o.lastGiven) {
    error = "give at most two of --from, --to and --last";
    return false;
  }
  if (o.from.empty() && o.to.empty()) return true;
  if (!barRangeOfDates(times, o.from, o.to, render.firstBar, render.lastBar, error)) return false;
  // --from alone runs to the newest bar unless --last says how many bars.
  if (!o.from.empty() && o.to.empty() && !o.lastGiven) render.lastBars = 0;
  return true;
}

// Applies "[STUDY.]N=VALUE" to the chart's studies; a bare N=VALUE is for the pattern study.
bool applyInput(Chart& chart, const std::vector<StudyInfo>& catalogue, const std::string& kv,
                std::string& error) {
  const auto eq = kv.find('=');
  if (eq == std::string::npos) {
    error = "--input takes [STUDY.]N=VALUE, not \"" + kv + "\"";
    return false;
  }
  const std::string left = kv.substr(0, eq);
  const auto dot = left.find_last_of('.');
  const std::string studyName = dot == std::string::npos ? "Qelvane Scanner" : left.substr(0, dot);
  const std::string number = dot == std::string::npos ? left : left.substr(dot + 1);
  char* end = nullptr;
  const long index = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || index < 0) {
    error = "--input takes [STUDY.]N=VALUE with N the input's number, not \"" + kv + "\"";
    return false;
  }
  const std::string fn = findStudyFunction(catalogue, studyName);
  for (const auto& s : chart.studies())
    if (s->functionName() == fn) return s->setInputText(static_cast<int32_t>(index), kv.substr(eq + 1), error);
  error = "--input " + kv + ": no study \"" + studyName + "\" on the chart";
  return false;
}

}  // namespace

Command setupChart(CLI::App& app) {
  auto o = std::make_shared<ChartOptions>();
  CLI::App* chart = app.add_subcommand(
      "chart", "Calculate the pattern study and any indicator studies over a price file and draw "
               "the chart into a PNG or SVG file.\n"
               "Example: qelvane chart data/spx_daily.csv -o spx.png --study KRI --study \"Zorvin "
               "Bands\" --from 2018-01-02 --to 2018-10-31");
  chart->add_option("file", o->file,
                    "Price file: Date,Open,High,Low,Close[,Volume], oldest first, e.g. data/spx_daily.csv")
      ->required();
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
  chart->add_option("--max-file-size", o->maxFileSize,
                    "Largest price file read, in bytes; a larger one is refused unread (default: a "
                    "quarter of this machine's memory), e.g. --max-file-size 2000000000")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  addCsvOptions(*chart, o->csv);
  return {chart, [o, lastOpt] {
            o->lastGiven = lastOpt->count() > 0;
            return runChart(*o);
          }};
}

int runChart(const ChartOptions& o) {
  BarSeries series = readPriceFile(o.file, o.maxFileSize, o.csv);
  std::string error;
  auto plugin = Plugin::load(o.plugin.empty() ? defaultPluginPath() : o.plugin, error);
  if (!plugin) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const auto catalogue = listStudies(plugin);
  std::vector<std::string> names;
  if (!o.noPatterns) names.push_back("Qelvane Scanner");
  names.insert(names.end(), o.studies.begin(), o.studies.end());
  Chart chart(series.symbol, o.tickSize > 0 ? o.tickSize : tickSizeOf(series));
  chart.onLog = [](const StudyInstance& s, const LogEntry& e) {
    // The study logs the engine's "nothing to scan" answer of a short history as an error; on a
    // chart that is an empty pending and potential list.
    if (!e.isAlert && isNothingToScanLog(e.text)) return;
    std::cerr << "qelvane: " << s.graphName() << ": " << (e.isAlert ? "alert " : "") << e.text << "\n";
  };
  chart.setBars(series.bars);
  std::vector<Bar>().swap(series.bars);  // the chart holds its own copy from here on
  for (const std::string& name : names) {
    const std::string fn = findStudyFunction(catalogue, name);
    if (fn.empty()) {
      std::cerr << "qelvane: the plug-in has no study \"" << name << "\"; it offers:";
      for (const auto& s : catalogue) std::cerr << " \"" << s.name << "\"";
      std::cerr << "\n";
      return 2;
    }
    if (!chart.addStudy(plugin, fn, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  }
  for (const std::string& kv : o.inputs)
    if (!applyInput(chart, catalogue, kv, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  for (const std::string& kv : o.sets)
    if (!applyStudyInput(chart, catalogue, kv, "--set", kPatternStudyName, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  ChartRenderOptions render = o.render;
  if (!chooseView(o, chart.time(), render, error)) {
    std::cerr << "qelvane: " << o.file << ": " << error << "\n";
    return 2;
  }
  chart.calculateAll();
  std::vector<std::string> functions;
  for (const auto& s : chart.studies()) functions.push_back(s->functionName());
  if (!studiesHaveTheirLibrary(*plugin, functions, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  render.theme = o.theme == "dark" ? ChartTheme::Dark : ChartTheme::Light;
  if (!renderChart(chart, render, o.out, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  std::cout << "Wrote " << fs::absolute(o.out).string() << "\n";
  return 0;
}

}  // namespace qelhost
