/*
 * Turns one "[STUDY.]KEY=VALUE" word from the command line into a changed study input.
 * applyStudyInput splits the word, finds the study on the chart, resolves the key and checks the
 * limits before it hands the text to the study. For the pattern study the key is first looked up
 * in the table of scan names; otherwise findStudyInput takes it as a number or compares it with
 * the declared names, both reduced by inputKey. Each failure returns with the reason in `error`,
 * and the input is then not set here.
 */
#include "host/commands/studyInputs.h"

#include <cstdio>
#include <cstdlib>

namespace qelhost {

const char* const kPatternStudyName = "Qelvane Scanner";

namespace {

// An input name reduced to what a user types: lower case, without leading dashes or blanks,
// without a trailing '?', blanks collapsed.
std::string inputKey(const std::string& name) {
  // "- Show  Crab? " becomes "show crab": the leading dash and blank are skipped, the double blank
  // shrinks to one, and the end loses its blank and then the question mark.
  std::string key;
  size_t k = 0;
  while (k < name.size() && (name[k] == '-' || name[k] == ' ')) ++k;
  for (; k < name.size(); ++k) {
    const char c = name[k];
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  while (!key.empty() && (key.back() == ' ' || key.back() == '?')) key.pop_back();
  return key;
}

// The names of `scan --set` (and --bars) as the pattern study's inputs. Potential logic counts
// from 1 there and from 0 in the study's list.
struct ScanName {
  const char* name;
  int32_t input;  // -1: the study has no input of its own for it
  const char* note;
};
// The numbers are positions in the pattern study's input list, so they must change together with
// it.
const ScanName kScanNames[] = {
    {"bullish", 0, ""},       {"bearish", 1, ""},       {"abcd", 2, ""},
    {"bat", 3, ""},           {"butterfly", 4, ""},     {"gartley", 5, ""},
    {"crab", 6, ""},          {"shark", 7, ""},         {"5-0", 8, ""},
    {"strict-abcd", 9, ""},   {"strict-atrs", 10, ""},  {"points-shared", 11, ""},
    {"min-length", 12, ""},   {"max-length", 13, ""},   {"hide-inside", 14, ""},
    {"ac-filter", 15, ""},    {"bd-filter", 16, ""},    {"pending", 17, ""},
    {"potential", 18, ""},    {"potential-logic", 19, ""}, {"bars", 53, ""},
    {"deep-crab", -1, "the pattern study switches Deep Crab with \"Show Crab?\" (crab)"},
    {"alt-bat", -1, "the pattern study switches Alt Bat with \"Show Bat?\" (bat)"},
};

}  // namespace

int32_t findStudyInput(const StudyInstance& study, const std::string& key, std::string& error) {
  char* end = nullptr;
  const long number = std::strtol(key.c_str(), &end, 10);
  // The key is a number only when strtol consumes all of it: "5-0" stops at the dash and is looked
  // up as a name. The empty key also ends at once, hence the separate test.
  if (!key.empty() && *end == '\0') {
    if (number >= 0 && number < study.inputCount() &&
        study.sc().inputs[number].kind != qelsdk::kInputUnset)
      return static_cast<int32_t>(number);
    error = "study \"" + study.graphName() + "\" has no input " + key;
    return -1;
  }
  const std::string want = inputKey(key);
  int32_t found = -1;
  std::string all;
  for (int32_t k = 0; k < study.inputCount(); ++k) {
    const QelInput& in = study.sc().inputs[k];
    if (in.kind == qelsdk::kInputUnset || inputKey(in.name.c_str()) != want) continue;
    // Two inputs can reduce to the same key; picking one silently could change the wrong one, so
    // the caller is told both numbers.
    if (found >= 0) {
      error = "study \"" + study.graphName() + "\" has several inputs \"" + key + "\" (" +
              std::to_string(found) + ", " + std::to_string(k) + "); give its number";
      return -1;
    }
    found = k;
  }
  if (found < 0)
    error = "study \"" + study.graphName() + "\" has no input \"" + key +
            "\" (see: qelvane studies \"" + study.graphName() + "\")";
  return found;
}

bool applyStudyInput(Chart& chart, const std::vector<StudyInfo>& catalogue, const std::string& kv,
                     const std::string& option, const std::string& defaultStudy, std::string& error) {
  // Split at the first '=', so the value may itself contain one; it may also be empty.
  const auto eq = kv.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = option + " takes [STUDY.]NAME=VALUE or [STUDY.]N=VALUE, not \"" + kv + "\"";
    return false;
  }
  std::string left = kv.substr(0, eq), value = kv.substr(eq + 1);
  std::string studyName = defaultStudy;
  // "STUDY.KEY" when the part before the last dot names a study.
  if (const auto dot = left.find_last_of('.'); dot != std::string::npos &&
                                              !findStudyFunction(catalogue, left.substr(0, dot)).empty()) {
    // "Dorn RSI.RSI Period" gives the study "Dorn RSI" and the key "RSI Period". When the part
    // before the dot is no study, the dot stays in the key and the default study is used.
    studyName = left.substr(0, dot);
    left = left.substr(dot + 1);
  }
  const std::string fn = findStudyFunction(catalogue, studyName);
  StudyInstance* study = nullptr;
  for (const auto& s : chart.studies())
    if (s->functionName() == fn) study = s.get();
  if (study == nullptr) {
    error = option + " " + kv + ": no study \"" + studyName + "\" on the chart";
    return false;
  }
  int32_t index = -1;
  // Scan names are compared exactly, upper and lower case included; a key that is not among them
  // goes on to findStudyInput.
  if (fn == findStudyFunction(catalogue, kPatternStudyName)) {
    for (const ScanName& s : kScanNames) {
      if (left != s.name) continue;
      if (s.input < 0) {
        error = option + " " + kv + ": " + s.note;
        return false;
      }
      index = s.input;
      // The scan name counts from 1, so potential-logic=2 is stored as 1. The shift applies to
      // this name alone: the key 19 takes the study's own value unchanged.
      if (index == 19) {
        char* end = nullptr;
        const long logic = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || logic < 1 || logic > 3) {
          error = option + " " + kv + ": potential-logic takes 1, 2 or 3";
          return false;
        }
        value = std::to_string(logic - 1);
      }
    }
  }
  if (index < 0) index = findStudyInput(*study, left, error);
  if (index < 0) return false;
  // A number outside the input's limits is refused, not clamped: the user would not see it change.
  const QelInput& in = study->sc().inputs[index];
  // Only text that is wholly a number is checked here; anything else is left for setInputText to
  // accept or refuse.
  if ((in.kind == qelsdk::kInputFloat || in.kind == qelsdk::kInputInteger) && in.minimum <= in.maximum) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (!value.empty() && *end == '\0' && (v < in.minimum || v > in.maximum)) {
      char limits[96];
      std::snprintf(limits, sizeof limits, "%g to %g", in.minimum, in.maximum);
      error = option + " " + kv + ": \"" + in.name.c_str() + "\" takes " + limits;
      return false;
    }
  }
  if (!study->setInputText(index, value, error)) {
    error = option + " " + kv + ": " + error;
    return false;
  }
  return true;
}

}  // namespace qelhost
