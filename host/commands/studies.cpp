/*
 * Shows what a plug-in offers without computing anything on prices. runStudies loads the plug-in
 * and, with no study named, prints the catalogue; otherwise it adds the named study to a chart
 * without bars, applies the --set values and prints the inputs and output lines from the study's
 * interface. The values are applied before the first line is printed, so the listing shows them as
 * changed and a bad one leaves standard output empty. Failures go to standard error with exit code
 * 2.
 */
#include "host/commands/studies.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "host/commands/common.h"
#include "host/runtime/qelStudyInputs.h"
#include "host/runtime/qelHost.h"

namespace qelhost {

namespace {

const char* kindName(int32_t kind) {
  switch (kind) {
    case qelsdk::kInputFloat: return "float";
    case qelsdk::kInputYesNo: return "yes/no";
    case qelsdk::kInputInteger: return "integer";
    case qelsdk::kInputColour: return "colour";
    case qelsdk::kInputList: return "list";
    default: return "?";
  }
}

// Formats the current value by the input's kind; kinds without a case of their own fall through to
// the plain number.
std::string inputValueText(const QelInput& in) {
  char buf[64];
  switch (in.kind) {
    case qelsdk::kInputYesNo: return in.getYesNo() ? "Yes" : "No";
    case qelsdk::kInputColour: {
      const QelColour c = in.getColour();
      std::snprintf(buf, sizeof buf, "%u,%u,%u", qelRed(c), qelGreen(c), qelBlue(c));
      return buf;
    }
    case qelsdk::kInputList: {
      // Items are separated by semicolons. With "A;B;C" and index 1 the loop moves start to 2, and
      // the text up to the next semicolon is "B".
      const std::string items = in.listItems.c_str();
      size_t start = 0;
      for (int k = 0; k < in.getIndex(); ++k) {
        const auto semi = items.find(';', start);
        // An index beyond the list stops at the last item, so index 5 of "A;B;C" shows "C".
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      // For the last item find returns npos; npos minus start is still a huge count, which substr
      // cuts at the end of the text.
      return "\"" + items.substr(start, items.find(';', start) - start) + "\"";
    }
    default:
      std::snprintf(buf, sizeof buf, "%g", in.value);
      return buf;
  }
}

}  // namespace

Command setupStudies(CLI::App& app) {
  auto o = std::make_shared<StudiesOptions>();
  CLI::App* studies = app.add_subcommand(
      "studies", "List the plug-in's studies, or one study's inputs (number, name, kind, default, "
                 "limits) and output lines.\n"
                 "Example: qelvane studies \"Qelvane Scanner\"");
  studies->add_option("study", o->name, "A study's name, e.g. \"Dorn RSI\"");
  studies->add_option("--plugin", o->plugin, kPluginHelp);
  studies->add_option("--set", o->sets,
                      "Set the study's input NAME=VALUE (by name or number; the pattern study also "
                      "takes the names of scan --set) and list the inputs as they then stand, e.g. "
                      "studies \"Qelvane Scanner\" --set gartley=no --set max-length=500");
  return {studies, [o] { return runStudies(*o); }};
}

// Lists the plug-in's studies, or one study's inputs and output lines.
int runStudies(const StudiesOptions& o) {
  std::string error;
  auto plugin = loadPlugin(o.plugin);
  if (!plugin) return 2;
  const auto catalogue = listStudies(plugin);
  if (o.name.empty()) {
    // Without a study there is nothing to apply the values to, so they are refused rather than
    // ignored.
    if (!o.sets.empty()) {
      std::cerr << "qelvane: --set needs a study, e.g. qelvane studies \"Qelvane Scanner\" --set gartley=no\n";
      return 2;
    }
    std::printf("%s %d (%s)\n", plugin->dllName().c_str(), plugin->dllVersion(), plugin->path().c_str());
    for (const auto& s : catalogue) std::printf("  %-20s %s\n", s.name.c_str(), s.function.c_str());
    return 0;
  }
  const std::string fn = findStudyFunction(catalogue, o.name);
  if (fn.empty()) {
    std::cerr << "qelvane: the plug-in has no study \"" << o.name << "\"\n";
    return 2;
  }
  Chart scratch;
  StudyInstance* s = scratch.addStudy(plugin, fn, error);
  if (!s) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  // Values are applied in the order given, and the first one that fails ends the command.
  for (const std::string& kv : o.sets)
    if (!applyStudyInput(scratch, catalogue, kv, "--set", s->graphName(), error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  const QelStudyInterface& sc = s->sc();
  std::printf("%s (%s): %s\n", sc.graphName.c_str(), fn.c_str(), sc.description.c_str());
  std::printf("Inputs (--input N=VALUE, --set NAME=VALUE):\n");
  for (int32_t k = 0; k < s->inputCount(); ++k) {
    const QelInput& in = sc.inputs[k];
    // Unset slots are skipped but still counted, so the printed number is the slot number that
    // --input expects and the list may have gaps.
    if (in.kind == qelsdk::kInputUnset) continue;
    std::string limits;
    // A minimum above the maximum means the input has no limits to show.
    if (in.minimum <= in.maximum) {
      char buf[80];
      std::snprintf(buf, sizeof buf, " [%g to %g]", in.minimum, in.maximum);
      limits = buf;
    }
    // For a list the choices take the place of any numeric limits.
    if (in.kind == qelsdk::kInputList) limits = " [" + std::string(in.listItems.c_str()) + "]";
    // Attribute 1 marks the input that sets how many of the chart's bars the study uses.
    std::printf("  %2d  %-40s %-8s %s%s%s\n", k, in.name.c_str(), kindName(in.kind),
                inputValueText(in).c_str(), limits.c_str(), in.attribute == 1 ? " (bars)" : "");
    if (!in.description.empty()) std::printf("      %s\n", in.description.c_str());
  }
  std::printf("Output lines:\n");
  for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k)
    if (!sc.subgraphs[k].name.empty())
      std::printf("  %2d  %-20s style %d\n", k, sc.subgraphs[k].name.c_str(), sc.subgraphs[k].drawStyle);
  return 0;
}

}  // namespace qelhost
