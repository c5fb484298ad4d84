#pragma once
// Study inputs from the command line, by number or by name: "[STUDY.]KEY=VALUE", where KEY is
// the input's number, its name as the study declares it (any case; leading dashes and a trailing
// '?' may be left out), or for the pattern study one of the names `scan --set` takes.
#include <string>
#include <vector>

#include "host/runtime/qelHost.h"

namespace qelhost {

// Applies one [STUDY.]KEY=VALUE to the studies on `chart`; without STUDY it is `defaultStudy`'s.
// False with `error` set (naming `option`) when no study, no input or no fitting value is found;
// numbers outside the input's limits are refused.
bool applyStudyInput(Chart& chart, const std::vector<StudyInfo>& catalogue, const std::string& kv,
                     const std::string& option, const std::string& defaultStudy, std::string& error);

// The same for the one study `study`, for commands that run a single study (replay, watch).
bool applyStudyInput(StudyInstance& study, const std::string& kv, const std::string& option,
                     std::string& error);

// Splits "KEY=VALUE"; false with `error` set (naming `option`) when there is no key or no '='.
// Every command's NAME=VALUE and N=VALUE options are read through it.
bool splitKeyValue(const std::string& kv, const std::string& option, std::string& key, std::string& value,
                   std::string& error);

// The graph name of the pattern study, whose inputs also go by the names of `scan --set`.
extern const char* const kPatternStudyName;

// The input of `study` that KEY names; -1 with `error` set when none or more than one does.
int32_t findStudyInput(const StudyInstance& study, const std::string& key, std::string& error);

}  // namespace qelhost
