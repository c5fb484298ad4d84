/*
 * Turns a price file and the studies run on it into CSV. runValues reads the bars, opens a chart
 * with the requested studies, makes a column of each named output line and writes one row per bar.
 * runValuesByTimeframe calls it once per timeframe into a string and merges the results under one
 * header. The columns point into the chart's studies, so the chart has to live until the last row
 * is written.
 */
#include "host/commands/values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <memory>

#include "host/commands/common.h"
#include "host/render/qelChartSession.h"
#include "host/commands/csvOptions.h"
#include "host/runtime/qelStudyInputs.h"
#include "host/runtime/qelHost.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelOutput.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanOutput.h"

namespace qelhost {

namespace {

// The shortest text that reads back as the same single-precision value.
std::string floatText(float v) {
  // Infinities and NaN become an empty cell.
  if (!std::isfinite(v)) return "";
  char buf[32];
  // Nine significant digits are enough for any float, so the loop ends with an exact text. 0.1f
  // stops at six digits with "0.1"; 1.0f/3 needs eight, "0.33333334".
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

// The stamp as the reader reads it back: the date, with the time of day on intraday files.
std::string stampCell(int64_t micros, bool intraday) {
  if (!intraday) return formatDateTime(micros, false);
  std::string s = isoDateTime(micros);
  // The date takes ten characters, so index 10 is the separator between date and time.
  s[10] = ' ';
  return s;
}

}  // namespace

Command setupValues(CLI::App& app) {
  auto o = std::make_shared<ValuesOptions>();
  CLI::App* values = app.add_subcommand(
      "values", "Write every output line of the chosen studies, per bar, as CSV on standard output: "
                "the date, open, high, low and close (and volume), then one column per line as the "
                "study names it, computed as a chart computes them; a line's cells are empty before "
                "the bar the chart draws it from. Without --study, the bars as read.\n"
                "Example: qelvane values data/spx_daily.csv --study \"Zorvin Bands\" --study KRI > v.csv");
  values->add_option("file", o->file, "Price file, e.g. data/spx_daily.csv")->required();
  values->add_option("--study", o->studies,
                     "Study by name, repeatable: KRI, \"KRI Arrows\", \"Dorn RSI\", \"RSI Tolm\", "
                     "\"Zorvin Bands\", \"Qelvane Scanner\", e.g. --study \"Dorn RSI\"");
  values->add_option("--input", o->inputs,
                     "Study input [STUDY.]NAME=VALUE or [STUDY.]N=VALUE (see: qelvane studies NAME), "
                     "repeatable; without STUDY the first study's, e.g. --input \"Dorn RSI.RSI Period=21\"");
  addMaxFileSizeOption(*values, o->maxFileSize);
  addCsvOptions(*values, o->csv);
  addTimeframeOption(*values, o->csv, true);
  values->add_option("--tick-size", o->tickSize, kTickSizeHelp)->check(finitePositive());
  values->add_option("--plugin", o->plugin, kPluginHelp);
  return {values, [o] { return o->csv.timeframes.size() > 1 ? runValuesByTimeframe(*o, std::cout) : runValues(*o, std::cout); }};
}

// Several timeframes: the rows of each, after one header, with the timeframe first.
int runValuesByTimeframe(const ValuesOptions& o, std::ostream& out) {
  // Everything is collected before anything is written, so a timeframe that fails leaves the
  // output untouched.
  std::string text;
  for (const Timeframe& tf : o.csv.timeframes) {
    // A copy with a single timeframe, so that runValues sees an ordinary one-timeframe request.
    ValuesOptions one = o;
    one.csv.timeframes = {tf};
    std::ostringstream part;
    if (const int rc = runValues(one, part); rc != 0) return rc;
    const std::string rows = part.str();
    // Goes line by line; the line at offset 0 is the header, kept from the first timeframe alone.
    // "Date,Open" becomes "timeframe,Date,Open", and a row "2024-01-02,5" of timeframe 1h becomes
    // "1h,2024-01-02,5".
    for (size_t at = 0; at < rows.size();) {
      const size_t nl = rows.find('\n', at);
      const size_t end = nl == std::string::npos ? rows.size() : nl + 1;
      if (at == 0) {
        if (text.empty()) text = "timeframe," + rows.substr(0, end);
      } else {
        text += tf.name + "," + rows.substr(at, end - at);
      }
      at = end;
    }
  }
  errno = 0;  // for the reason of a failed write
  out << text;
  std::string error;
  if (!flushOutput(out, "standard output", error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  return 0;
}

int runValues(const ValuesOptions& o, std::ostream& out) {
  const BarSeries series = readPriceFile(o.file, o.maxFileSize, o.csv);
  std::vector<std::pair<std::string, const QelSubgraph*>> columns;
  std::vector<int32_t> firstDrawn;
  // Declared outside the block below because the column pointers are read until the end of the
  // function.
  std::unique_ptr<Chart> chart;
  std::string error;
  if (!o.studies.empty()) {
    auto plugin = loadPlugin(o.plugin);
    if (!plugin) return 2;
    ChartRecipe recipe;
    recipe.studies = o.studies;
    recipe.inputs = {{"--input", o.inputs, ""}};  // a bare input belongs to the first study
    recipe.tickSize = o.tickSize > 0 ? o.tickSize : tickSizeOf(series);
    recipe.onLog = printStudyLog;
    chart = openChart(plugin, series.symbol, series.bars, recipe, error);
    if (!chart) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    // Line names as the studies give them; one that two studies share is told apart by study.
    std::vector<std::pair<std::string, std::string>> names;  // study, line
    for (const auto& s : chart->studies())
      for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k)
        if (!s->sc().subgraphs[k].name.empty()) {
          // names, columns and firstDrawn grow together, one entry per output line, and are
          // matched by index; the column's title is filled in once all names are known.
          names.emplace_back(s->graphName(), s->sc().subgraphs[k].name.c_str());
          columns.emplace_back("", &s->sc().subgraphs[k]);
          firstDrawn.push_back(s->sc().firstDrawnIndex);
        }
    for (size_t k = 0; k < names.size(); ++k) {
      bool shared = false;
      // Two studies that both have a line "Upper" get the columns "First.Upper" and
      // "Second.Upper"; a name that occurs once stays bare.
      for (size_t j = 0; j < names.size(); ++j) shared = shared || (j != k && names[j].second == names[k].second);
      columns[k].first = shared ? names[k].first + "." + names[k].second : names[k].second;
    }
  } else if (!o.inputs.empty()) {
    std::cerr << "qelvane: --input needs a --study\n";
    return 2;
  }
  std::string text = "Date,Open,High,Low,Close";
  if (series.hasVolume) text += ",Volume";
  for (const auto& c : columns) text += "," + csvText(c.first);
  text += "\n";
  errno = 0;  // for the reason of a failed write
  for (size_t i = 0; i < series.bars.size(); ++i) {
    const Bar& b = series.bars[i];
    text += stampCell(b.time, series.intraday) + "," + numberText(b.open) + "," + numberText(b.high) +
            "," + numberText(b.low) + "," + numberText(b.close);
    if (series.hasVolume) text += "," + numberText(b.volume);
    for (size_t k = 0; k < columns.size(); ++k) {
      text += ",";
      // The comma is written in any case, so a row keeps its number of cells when the value is
      // left empty.
      if (static_cast<int32_t>(i) >= firstDrawn[k]) text += floatText(columns[k].second->values[i]);
    }
    text += "\n";
    // Hands the text on in pieces of a little over 64 KiB, so a long file does not build up in
    // memory.
    if (text.size() > (1 << 16)) {
      out << text;
      text.clear();
    }
  }
  out << text;
  // An ostream stays in its failed state, so one check after the last piece is enough for the
  // earlier ones too.
  if (!flushOutput(out, "standard output", error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  return 0;
}

}  // namespace qelhost
