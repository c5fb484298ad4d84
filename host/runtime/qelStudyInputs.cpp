#include "host/runtime/qelStudyInputs.h"

#include <cstdio>
#include <cstdlib>

#include "model/qelSettings.h"

namespace qelhost {

const char* const kPatternStudyName = qelmodel::kPatternStudyName;

namespace {

// An input name reduced to what a user types: lower case, without leading dashes or blanks,
// without a trailing '?', blanks collapsed.
std::string inputKey(const std::string& name) {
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

// The input of the pattern study that a `scan --set` name (or `bars`) stands for; -1 with
// `error` set when the study has no input of its own for it, -2 when the name is not one of them.
// `value` is turned from the setting's form into the input's (a list input counts from 0).
int32_t settingInput(const std::string& name, std::string& value, const std::string& what,
                     std::string& error) {
  if (name == qelmodel::kTotalBars.cli) return qelmodel::kTotalBars.studyInput;
  for (const qelmodel::SettingDef& d : qelmodel::kSettings) {
    if (d.cli == nullptr || name != d.cli) continue;
    if (const qelmodel::SettingDef* owner = qelmodel::sharedInputOwner(d)) {
      error = what + ": the pattern study switches " + d.help + " with \"" + owner->studyText + "\" (" +
              owner->cli + ")";
      return -1;
    }
    if (d.studyInput < 0) {
      error = what + ": the pattern study has no input for " + name;
      return -1;
    }
    if (d.studyOffset != 0) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < d.lo || v > d.hi) {
        char limits[96];
        std::snprintf(limits, sizeof limits, "%g to %g", d.lo, d.hi);
        error = what + ": " + name + " takes a whole number from " + limits;
        return -1;
      }
      value = std::to_string(v - d.studyOffset);
    }
    return d.studyInput;
  }
  return -2;
}

// Sets one input of `study` named by KEY (number, the input's name, or for the pattern study a
// `scan --set` name) to VALUE, refusing numbers outside the input's limits.
bool applyInputTo(StudyInstance& study, bool patternStudy, const std::string& key, std::string value,
                  const std::string& what, std::string& error) {
  int32_t index = -2;
  if (patternStudy) index = settingInput(key, value, what, error);
  if (index == -1) return false;
  if (index < 0) index = findStudyInput(study, key, error);
  if (index < 0) return false;
  // A number outside the input's limits is refused, not clamped: the user would not see it change.
  const QelInput& in = study.sc().inputs[index];
  if ((in.kind == qelsdk::kInputFloat || in.kind == qelsdk::kInputInteger) && in.minimum <= in.maximum) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (!value.empty() && *end == '\0' && (v < in.minimum || v > in.maximum)) {
      char limits[96];
      std::snprintf(limits, sizeof limits, "%g to %g", in.minimum, in.maximum);
      error = what + ": \"" + in.name.c_str() + "\" takes " + limits;
      return false;
    }
  }
  if (!study.setInputText(index, value, error)) {
    error = what + ": " + error;
    return false;
  }
  return true;
}

bool isPatternStudy(const StudyInstance& study) { return study.graphName() == kPatternStudyName; }

}  // namespace

int32_t findStudyInput(const StudyInstance& study, const std::string& key, std::string& error) {
  char* end = nullptr;
  const long number = std::strtol(key.c_str(), &end, 10);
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

bool splitKeyValue(const std::string& kv, const std::string& option, std::string& key, std::string& value,
                   std::string& error) {
  const auto eq = kv.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = option + " takes NAME=VALUE, not \"" + kv + "\"";
    return false;
  }
  key = kv.substr(0, eq);
  value = kv.substr(eq + 1);
  return true;
}

bool applyStudyInput(Chart& chart, const std::vector<StudyInfo>& catalogue, const std::string& kv,
                     const std::string& option, const std::string& defaultStudy, std::string& error) {
  std::string left, value;
  if (!splitKeyValue(kv, option, left, value, error)) return false;
  std::string studyName = defaultStudy;
  // "STUDY.KEY" when the part before the last dot names a study.
  if (const auto dot = left.find_last_of('.'); dot != std::string::npos &&
                                              !findStudyFunction(catalogue, left.substr(0, dot)).empty()) {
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
  return applyInputTo(*study, isPatternStudy(*study), left, value, option + " " + kv, error);
}

bool applyStudyInput(StudyInstance& study, const std::string& kv, const std::string& option,
                     std::string& error) {
  std::string key, value;
  if (!splitKeyValue(kv, option, key, value, error)) return false;
  // A STUDY. prefix naming this study itself is allowed, as on a chart.
  if (const auto dot = key.find_last_of('.');
      dot != std::string::npos && key.substr(0, dot) == study.graphName())
    key = key.substr(dot + 1);
  return applyInputTo(study, isPatternStudy(study), key, value, option + " " + kv, error);
}

}  // namespace qelhost
