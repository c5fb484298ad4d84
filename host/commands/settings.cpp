/*
 * Prints one row per entry of kSettings, as a fixed-width table or as one JSON object per line.
 * setupSettings ties the options to a callback, and runSettings builds each row in a single reused
 * stack buffer before sending it to standard output. The JSON is assembled by hand, so its text
 * fields go through jsonOrNull and its numbers straight through printf formats.
 */
#include "host/commands/settings.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "host/io/qelJson.h"
#include "model/qelSettings.h"

namespace qelhost {

namespace {
// The format string puts no quotes around these fields, so the quotes must come with the text; a
// null pointer becomes the bare word null.
std::string jsonOrNull(const char* s) { return s == nullptr ? "null" : jsonString(s); }
}  // namespace

Command setupSettings(CLI::App& app) {
  // The callback holds a share of the options, so the object the parser writes into is still there
  // when the command runs.
  auto o = std::make_shared<SettingsOptions>();
  CLI::App* cmd = app.add_subcommand(
      "settings", "List the engine settings: the name --set takes, the Python name, the default, "
                  "the range and the pattern study input that feeds it.\n"
                  "Example: qelvane settings --format json");
  cmd->add_option("--format", o->format, "table (default) or json, one object per line")
      ->check(CLI::IsMember({"table", "json"}));
  return {cmd, [o] { return runSettings(*o); }};
}

int runSettings(const SettingsOptions& o) {
  char line[512];
  if (o.format == "table") {
    std::snprintf(line, sizeof line, "%-16s %-16s %-7s %-8s %-18s %s\n", "name", "python", "kind", "default",
                  "range", "study input");
    std::cout << line;
  }
  for (const qelmodel::SettingDef& s : qelmodel::kSettings) {
    const bool sw = s.kind == qelmodel::SettingKind::Switch;
    if (o.format == "json") {
      // Seventeen significant digits are enough for a double to read back as the same value.
      std::snprintf(line, sizeof line,
                    "{\"name\":%s,\"python\":%s,\"kind\":\"%s\",\"position\":%d,\"default\":%.17g,"
                    "\"min\":%.17g,\"max\":%.17g,\"integral\":%s,\"study_input\":%d,\"study_text\":%s,"
                    "\"help\":%s}\n",
                    jsonOrNull(s.cli).c_str(), jsonOrNull(s.python).c_str(), sw ? "switch" : "number", s.position,
                    s.defaultValue, s.lo, s.hi, s.integral ? "true" : "false", s.studyInput,
                    jsonOrNull(s.studyInput < 0 ? nullptr : s.studyText).c_str(), jsonOrNull(s.help).c_str());
    } else {
      char range[64], input[96];
      if (sw)
        std::snprintf(range, sizeof range, "yes/no");
      else
        std::snprintf(range, sizeof range, "%.10g to %.10g", s.lo, s.hi);
      // A negative number means that no study input feeds the setting: the table shows a dash, the
      // JSON a null study_text beside the negative number.
      if (s.studyInput < 0)
        std::snprintf(input, sizeof input, "-");
      else
        std::snprintf(input, sizeof input, "%d \"%s\"", s.studyInput, s.studyText);
      char def[32];
      if (sw)
        std::snprintf(def, sizeof def, "%s", s.defaultValue != 0 ? "yes" : "no");
      else
        std::snprintf(def, sizeof def, "%g", s.defaultValue);
      std::snprintf(line, sizeof line, "%-16s %-16s %-7s %-8s %-18s %s\n", s.cli ? s.cli : "-", s.python,
                    sw ? "switch" : "number", def, range, input);
    }
    std::cout << line;
  }
  return 0;
}

}  // namespace qelhost
