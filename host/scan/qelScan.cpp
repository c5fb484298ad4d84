/*
 * Runs a price series through the pattern engine and copies what it finds into a ScanResult that
 * outlives the engine. scanSeries opens an engine, sends the settings, feeds the bars, scans,
 * reads the three lists and closes the engine on each return after a successful open. The settings
 * come from text through applySetting, one at a time, while checkSettings compares values that
 * depend on each other. scanSeries calls neither, so its caller has to do so first.
 */
#include "host/scan/qelScan.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "model/qelPatternTypes.h"

namespace qelhost {

const char* listName(int32_t list) {
  switch (list) {
    case QEL_LIST_CONFIRMED: return "confirmed";
    case QEL_LIST_PENDING: return "pending";
    case QEL_LIST_POTENTIAL: return "potential";
    default: return "?";
  }
}

// Only the end of the text is compared, so whatever precedes the message does not matter. The size
// test must come first: for a shorter text the unsigned subtraction would wrap around.
bool isNothingToScanLog(const std::string& text) {
  static const std::string tail = "QEL secondaryScan Error: -1.";
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* patternTypeName(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t != nullptr ? t->program : "Unknown";
}

std::string utf16ToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  size_t n = 0;
  while (text[n]) ++n;
  // At most three bytes per unit (a surrogate pair: two units, four bytes). The engine's texts
  // are long and almost all ASCII, and this runs while the engine lock is held between calls.
  out.resize(3 * n);
  char* o = out.data();
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    // Reading p[1] stays inside the text, since *p is not the terminator. Example: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++p skips the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Cuts the worst-case buffer down to the bytes written.
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// A number written plainly: an optional minus, digits, optionally a point and more digits.
// strtod alone would also take " 30", "0x3", "1e1" and "inf".
bool plainNumber(const std::string& v) {
  size_t k = v.size() > 0 && v[0] == '-' ? 1 : 0;
  const size_t first = k;
  while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k;
  // At least one digit must stand before the point, and below one after it: "-12.5" passes, while
  // ".5", "5.", "+3" and "-" do not.
  if (k == first) return false;
  if (k < v.size() && v[k] == '.') {
    const size_t point = ++k;
    while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k;
    if (k == point) return false;
  }
  return k == v.size();
}

}  // namespace

// Looks the name up in kSettings and stores the value at the definition's position, in booleans or
// numbers according to its kind. A refused value leaves the settings as they were.
bool applySetting(ScanSettings& settings, const std::string& name, const std::string& value,
                  std::string& error) {
  std::string v;
  // The lower-case copy serves the switch words only; error texts quote the value as given. The
  // cast matters because tolower is undefined for negative char values.
  for (char c : value) v.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const qelmodel::SettingDef& d : qelmodel::kSettings) {
    if (d.cli == nullptr || name != d.cli) continue;
    if (d.kind == qelmodel::SettingKind::Switch) {
      if (v == "yes" || v == "1" || v == "true" || v == "on")
        settings.booleans[d.position] = 1;
      else if (v == "no" || v == "0" || v == "false" || v == "off")
        settings.booleans[d.position] = 0;
      else {
        error = "setting " + name + " takes yes or no, not \"" + value + "\"";
        return false;
      }
      return true;
    }
    char* end = nullptr;
    const double x = std::strtod(value.c_str(), &end);
    // plainNumber settles the form and isfinite catches a digit string too long for a double. The
    // limits themselves are allowed, and a whole-number setting refuses 2.5 because floor gives 2.
    if (!plainNumber(value) || *end != '\0' || !std::isfinite(x) || x < d.lo || x > d.hi ||
        (d.integral && x != std::floor(x))) {
      char buf[120];
      std::snprintf(buf, sizeof buf, " takes %s from %g to %g", d.integral ? "a whole number" : "a number",
                    d.lo, d.hi);
      error = "setting " + name + buf + ", not \"" + value + "\"";
      return false;
    }
    settings.numbers[d.position] = x;
    return true;
  }
  error = "unknown setting \"" + name + "\"; known: " + settingNames();
  return false;
}

// Kept apart from applySetting because a pair may be contradictory between two calls, for instance
// when the minimum is raised before the maximum. Equal lengths pass.
bool checkSettings(const ScanSettings& settings, std::string& error) {
  const double minLength = settings.numbers[QEL_NUMBER_MIN_PATTERN_LENGTH];
  const double maxLength = settings.numbers[QEL_NUMBER_MAX_PATTERN_LENGTH];
  if (minLength > maxLength) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "setting min-length (%g) is above max-length (%g)", minLength,
                  maxLength);
    error = buf;
    return false;
  }
  return true;
}

std::string settingNames() {
  std::string out;
  for (const qelmodel::SettingDef& d : qelmodel::kSettings) {
    if (d.cli == nullptr) continue;
    if (!out.empty()) out += ", ";
    out += d.cli;
  }
  return out;
}

// Collects switches and numbers separately in one pass over the table. The sentence promises
// "default yes", so a switch that is off by default has to carry its own " (no)".
std::string settingHelp() {
  std::string switches, numbers;
  for (const qelmodel::SettingDef& d : qelmodel::kSettings) {
    if (d.cli == nullptr) continue;
    if (d.kind == qelmodel::SettingKind::Switch) {
      switches += switches.empty() ? "" : ", ";
      switches += d.cli;
      if (d.defaultValue == 0) switches += " (no)";
      continue;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s%s (%g-%g; %g: %s)", numbers.empty() ? "" : ", ", d.cli, d.lo, d.hi,
                  d.defaultValue, d.help);
    numbers += buf;
  }
  return "Switches take yes/no (default yes): " + switches + ". Numbers: " + numbers;
}

ScanResult scanSeries(const CoreApi& api, const BarSeries& series, const ScanSettings& settings,
                      const BarObserver& observer) {
  ScanResult r;
  r.symbol = series.symbol;
  const int32_t n = static_cast<int32_t>(series.bars.size());
  // With 1000 bars in the file and a limit of 300, file bar 700 becomes engine bar 0. A limit of
  // zero or less takes the whole file.
  r.startBar = settings.bars > 0 && n > settings.bars ? n - settings.bars : 0;
  const int32_t h = api.initEngine();
  if (h < 0) {
    r.error = "initEngine failed: " + std::to_string(h);
    return r;
  }
  if (api.setBooleanParams(h, settings.booleans) < 1 ||
      api.setNonBooleanParams(h, settings.numbers) < 1) {
    r.error = "the engine refused the settings";
    api.closeEngine(h);
    return r;
  }
  for (int32_t k = r.startBar; k < n; ++k) {
    const Bar& b = series.bars[k];
    const int32_t j = k - r.startBar;
    // The chart study sees single-precision bars; scan what it would see.
    const int32_t rc = feedBar(api, h, static_cast<float>(b.open), static_cast<float>(b.high),
                               static_cast<float>(b.low), static_cast<float>(b.close), j);
    if (rc < 1) {
      r.error = "addQuote failed with " + std::to_string(rc) + " at bar " + std::to_string(k);
      api.closeEngine(h);
      return r;
    }
    ++r.barsFed;
    // The newest bar is left to the block after the loop, so it is scanned once in both modes and
    // the observer still sees it.
    if (settings.everyBar && k + 1 < n) {
      api.primaryScan(h);
      api.secondaryScan(h);
      if (observer) observer(h, j);
    }
  }
  if (r.barsFed > 0) {
    const int32_t p = api.primaryScan(h);
    const int32_t s = api.secondaryScan(h);
    // As the study does, a failed scan is reported and what the engine holds is still read.
    // secondaryScan's -1 only says there is nothing to look at (no partial patterns, or pending
    // and potential both off): empty lists, not a failure.
    if (p < 0) r.warning = "primaryScan failed with " + std::to_string(p);
    if (s < 0 && s != -1)
      r.warning += (r.warning.empty() ? "" : "; ") + std::string("secondaryScan failed with ") +
                   std::to_string(s);
    if (settings.everyBar && observer) observer(h, r.barsFed - 1);
  }
  const int32_t lists[3] = {QEL_LIST_CONFIRMED, QEL_LIST_PENDING, QEL_LIST_POTENTIAL};
  for (int32_t list : lists) {
    const int32_t count = list == QEL_LIST_CONFIRMED ? api.getConfirmedCount(h)
                          : list == QEL_LIST_PENDING ? api.getPendingCount(h)
                                        : api.getPotentialCount(h);
    for (int32_t idx = 0; idx < count; ++idx) {
      FoundPattern f;
      f.list = list;
      f.index = idx;
      f.json = utf16ToUtf8(api.requestPatternJSON(list, h, idx));
      // requestPatternItem takes no list or index, so it relies on the requestPattern call just
      // before it. If that call reports too few items, the flat form stays all zero and the JSON
      // is still kept.
      if (api.requestPattern(list, h, idx) >= QEL_ITEM_COUNT)
        for (int32_t it = 0; it < QEL_ITEM_COUNT; ++it) f.items[it] = api.requestPatternItem(h, it);
      r.patterns.push_back(std::move(f));
    }
  }
  api.closeEngine(h);
  return r;
}

}  // namespace qelhost
