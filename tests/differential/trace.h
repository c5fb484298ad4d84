#pragma once
// Recorded traces of the pattern engine: the calls a replay of a bundled series makes, the
// digest of everything an engine holds after each call, and the text files under
// tests/data/traces that keep them (see the README there).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/differential/engine_compare.h"
#include "model/qelRecords.h"
#include "tests/support/testdata.h"

namespace qeltrace {

// 64 bits over words. Every step is a bijection of the state for a given word, so one changed
// word always changes the digest.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void word(uint64_t w) {
    h = (h << 23 | h >> 41) ^ w;
    h *= 0x100000001b3ull;
  }
  void num(double v) { word(std::bit_cast<uint64_t>(v)); }
  void num(int64_t v) { word(static_cast<uint64_t>(v)); }
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    word(n);
    for (; n >= 8; n -= 8, c += 8) {
      uint64_t w;
      std::memcpy(&w, c, 8);
      word(w);
    }
    uint64_t w = 0;
    std::memcpy(&w, c, n);
    word(w);
  }
};

inline void addPivot(Digest& d, const QELPivot& p) {
  qeltest::eachPivotField(p, [&d](double v) { d.num(v); });
}

// Every field of a pattern, as qeltest::allFields lists them.
inline void addPattern(Digest& d, const QELPattern& g) {
  qeltest::eachField(g, [&d](double v) { d.num(v); });
}

// The scans' results, counts, alerts, identifier counter and store count, in the order the
// checkpoints of a trace list them.
template <class E>
std::vector<int32_t> counts(E& e, int32_t primary, int32_t secondary) {
  return {primary,
          secondary,
          e.getQuoteCount(),
          e.getPivotCount(),
          e.getPartialPatternCount(),
          e.getConfirmedPatternCount(),
          e.getPendingPatternCount(),
          e.getPotentialPatternCount(),
          e.getConfirmedAlert(),
          e.getPendingAlert(),
          qeltest::recordOf(e).nID,
          qeltest::recordOf(e).nPats,
          e.getStoreCount()};
}

// What the differential tests compare after a call: the two scans' results, the counts, alerts,
// identifier counter and store count, every pivot, every partial pattern field by field, and
// every entry of the three lists in its flat form, field by field and as JSON text.
template <class E, class Flat, class Json>
uint64_t stateDigest(E& e, int32_t primary, int32_t secondary, Flat flat, Json json) {
  Digest d;
  for (const int32_t v : counts(e, primary, secondary)) d.num(int64_t{v});
  for (const QELPivot& p : qeltest::pivotsOf(e)) addPivot(d, p);
  const auto& partials = qeltest::partialsOf(e);
  for (size_t k = 0; k < partials.size(); ++k) addPattern(d, partials[k]);
  for (const int32_t list : {100, 200, 300}) {
    const TQELPatterns& l = *std::as_const(e).getPatternList(list);
    d.num(int64_t{list});
    d.num(static_cast<int64_t>(l.size()));
    for (const QELPattern& g : l) {
      TPatternDef f;
      flat(g, f);
      d.bytes(f.data(), sizeof f);
      addPattern(d, g);
      const std::u16string j = json(g);
      d.bytes(j.data(), j.size() * sizeof(char16_t));
    }
  }
  return d.h;
}

// Every entry of the three lists in its flat form, a line each: "P <list> <57 items>", each item
// in the shortest text that reads back as the same double.
template <class E, class Flat>
std::vector<std::string> listLines(E& e, Flat flat) {
  std::vector<std::string> out;
  for (const int32_t list : {100, 200, 300}) {
    const TQELPatterns& l = *std::as_const(e).getPatternList(list);
    for (const QELPattern& g : l) {
      TPatternDef f;
      flat(g, f);
      std::string s = "P " + std::to_string(list);
      char b[32];
      for (const double v : f) {
        const auto r = std::to_chars(b, b + sizeof b, v);
        s += ' ';
        s.append(b, r.ptr);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

// ---------------------------------------------------------------- the replays

struct Settings {
  const char* name;
  TArrBoolean switches;  // the 17 switches in their export order
  TArrDouble numbers;    // the 7 numbers in their export order
};

inline const Settings kDefault = {
    "Default",
    {true, true, true, true, true, true, true, true, true, true, true, true, true, false, false,
     true, true},
    {3, 1.5, 3, 2000, 2, 30, 300}};
// Shark and 5-0 off, longer patterns, fewer shared points.
inline const Settings kNoSharkLonger = {
    "NoSharkLonger",
    {true, true, true, true, true, true, true, true, true, false, false, true, true, false, false,
     true, true},
    {3, 1.5, 3, 2000, 1, 40, 600}};
// The A/C and B/D filters on, hiding off.
inline const Settings kFiltersNoHiding = {
    "FiltersNoHiding",
    {true, true, true, true, true, true, true, true, true, true, true, false, true, true, true,
     true, true},
    {3, 1.5, 3, 2000, 2, 30, 300}};

// One replay of every bundled series: its settings, a second set taken halfway through each
// series (as a study whose inputs are edited without a recalculation would), how often full bars
// are scanned (with more than 1, several pivots arrive between two scans) and how many of each
// series' newest bars it takes.
struct Case {
  const char* name;
  const Settings* settings;
  const Settings* later;
  int every;
  size_t bars;
};

inline const Case kCases[] = {
    {"Default", &kDefault, nullptr, 1, 1000},
    {"NoSharkLonger", &kNoSharkLonger, nullptr, 1, 600},
    {"FiltersNoHiding", &kFiltersNoHiding, nullptr, 1, 600},
    {"ChangedMidway", &kDefault, &kNoSharkLonger, 1, 600},
    {"EverySeventh", &kDefault, nullptr, 7, 600},
};

// One call of the exports, or a settings change between calls. Only Bar (when scanned) and Tick
// end with an engine state that the trace keeps.
struct Call {
  enum Kind { Apply, Bar, Tick, Complete } kind;
  int32_t j = 0;  // the bar, counted from the first replayed one
  int tick = 0;   // 0 for the bar itself, 1 to 3 for its updates
  bool scan = true;
  double o = 0, h = 0, l = 0, c = 0;
  const Settings* settings = nullptr;
  bool kept() const { return (kind == Bar && scan) || kind == Tick; }
};

// The calls of a replay of the newest `c.bars` bars of a series (all when it has fewer), ticks
// or full bars; with `limit` above 0 only the first `limit` of those bars. With ticks, each bar
// arrives as its open and is then updated three times, the last with the complete bar.
inline std::vector<Call> calls(const std::vector<qeltest::Bar>& all, const Case& c, bool ticks,
                               size_t limit) {
  const size_t first = all.size() <= c.bars ? 0 : all.size() - c.bars;
  const size_t end = limit > 0 ? std::min(all.size(), first + limit) : all.size();
  std::vector<Call> out;
  out.push_back({Call::Apply, 0, 0, false, 0, 0, 0, 0, c.settings});
  for (size_t k = first; k < end; ++k) {
    const qeltest::Bar& b = all[k];
    const int32_t j = static_cast<int32_t>(k - first);
    if (c.later && k == first + (all.size() - first) / 2)
      out.push_back({Call::Apply, j, 0, false, 0, 0, 0, 0, c.later});
    const bool scan = j % c.every == 0 || k + 1 == all.size();
    if (!ticks) {
      out.push_back({Call::Bar, j, 0, scan, b.open, b.high, b.low, b.close});
      continue;
    }
    out.push_back({Call::Bar, j, 0, scan, b.open, b.open, b.open, b.open});
    if (!scan) {
      // The bar is completed unscanned.
      out.push_back({Call::Complete, j, 0, false, b.open, b.high, b.low, b.close});
      continue;
    }
    const double c1 = b.open + 0.25 * (b.close - b.open);
    const double c2 = b.open + 0.75 * (b.close - b.open);
    out.push_back({Call::Tick, j, 1, true, b.open, std::max(b.open, c1), std::min(b.open, c1), c1});
    out.push_back({Call::Tick, j, 2, true, b.open, std::max(b.open, c2), b.low, c2});
    out.push_back({Call::Tick, j, 3, true, b.open, b.high, b.low, b.close});
  }
  return out;
}

// An engine driven as the exports drive it.
template <class E>
struct Driver {
  E e;
  int32_t primary = 0, secondary = 0;
  void run(const Call& x) {
    switch (x.kind) {
      case Call::Apply:
        e.setBoolParams(x.settings->switches);
        e.setNonBoolParams(x.settings->numbers);
        return;
      case Call::Bar:
        if (x.j > 0) {
          const int32_t s = e.getPivStren();
          e.checkForPivot(1, s, 1, 2 * s + 1);
        }
        if (e.addQuote(x.o, x.h, x.l, x.c, x.j)) e.setCurrentBar(x.j);
        if (!x.scan) return;
        primary = e.primaryScan();
        secondary = e.secondaryScan();
        return;
      case Call::Tick:
        e.updateQuote(x.o, x.h, x.l, x.c, x.j);
        secondary = e.secondaryScan();
        return;
      case Call::Complete:
        e.updateQuote(x.o, x.h, x.l, x.c, x.j);
        return;
    }
  }
};

inline std::string where(const std::string& series, const Call& x) {
  std::string s = series + " bar " + std::to_string(x.j);
  if (x.tick > 0) s += " tick " + std::to_string(x.tick);
  return s;
}

// ---------------------------------------------------------------- trace files
//
// A trace file holds the replays of one case and mode, a section per series:
//   series <name> bars <replayed bars>
//   <digest>            one line per kept call: the state's digest in hex
//   =                   the same state as after the call before
//   @ <call> <counts>   at every 100th bar's last call and the last call: the counts in full
//   P <list> <items>    after the last call: every entry of the three lists in its flat form
//   end
// Lines starting with # are comments.

struct SeriesTrace {
  std::string name;
  size_t bars = 0;
  std::vector<uint64_t> digests;  // per kept call
  std::vector<std::pair<size_t, std::vector<int32_t>>> checkpoints;
  std::vector<std::string> lists;  // the P lines
};

inline std::string traceDir() { return qeltest::dataFile("traces"); }

inline std::string traceFile(const std::string& dir, const Case& c, bool ticks) {
  return dir + "/" + c.name + (ticks ? "Ticks" : "Bars") + ".txt";
}

inline std::string hex(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

inline std::vector<SeriesTrace> readTrace(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<SeriesTrace> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line == "end") continue;
    if (line.rfind("series ", 0) == 0) {
      std::istringstream s(line.substr(7));
      SeriesTrace t;
      std::string word;
      s >> t.name >> word >> t.bars;
      if (word != "bars" || !s) throw std::runtime_error("bad series line in " + path);
      out.push_back(std::move(t));
      continue;
    }
    if (out.empty()) throw std::runtime_error("data before a series line in " + path);
    SeriesTrace& t = out.back();
    if (line == "=") {
      if (t.digests.empty()) throw std::runtime_error("'=' first in a series in " + path);
      t.digests.push_back(t.digests.back());
    } else if (line.rfind("P ", 0) == 0) {
      t.lists.push_back(line);
    } else if (line[0] == '@') {
      std::istringstream s(line.substr(1));
      size_t call = 0;
      s >> call;
      std::vector<int32_t> v;
      int32_t x;
      while (s >> x) v.push_back(x);
      t.checkpoints.emplace_back(call, std::move(v));
    } else {
      if (line.size() != 16) throw std::runtime_error("bad line in " + path + ": " + line);
      t.digests.push_back(std::strtoull(line.c_str(), nullptr, 16));
    }
  }
  return out;
}

// Writes through a temporary file, so that a failed run leaves the old trace.
class TraceWriter {
 public:
  TraceWriter(std::string path, const std::string& heading) : path_(std::move(path)) {
    out_ << "# " << heading << "\n"
         << "# Made by scripts/make-traces.sh; see README.md before making it again.\n";
  }
  void series(const std::string& name, size_t bars) {
    out_ << "series " << name << " bars " << bars << "\n";
    have_ = false;
  }
  void call(uint64_t digest) {
    if (have_ && digest == last_)
      out_ << "=\n";
    else
      out_ << hex(digest) << "\n";
    last_ = digest;
    have_ = true;
  }
  void checkpoint(size_t call, const std::vector<int32_t>& v) {
    out_ << "@ " << call;
    for (const int32_t x : v) out_ << ' ' << x;
    out_ << "\n";
  }
  void line(const std::string& s) { out_ << s << "\n"; }
  void endSeries() { out_ << "end\n"; }
  bool commit() {
    const std::string tmp = path_ + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary);
      f << out_.str();
      if (!f.flush()) return false;
    }
    return std::rename(tmp.c_str(), path_.c_str()) == 0;
  }

 private:
  std::string path_;
  std::ostringstream out_;
  uint64_t last_ = 0;
  bool have_ = false;
};

// A line trace written whole, under `header` (its lines start with '#'), or nothing.
inline bool writeLines(const std::string& path, const std::string& header,
                       const std::vector<std::string>& lines) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << header;
    for (const std::string& l : lines) out << l << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// A line trace's lines without its comments; false when it cannot be read.
inline bool readLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) return false;
  lines.clear();
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  return true;
}

// QEL_TRACE_RECORD names the folder a run writes its traces to instead of checking them.
inline const char* recordDir() {
  const char* v = std::getenv("QEL_TRACE_RECORD");
  return v && *v ? v : nullptr;
}

// QEL_DIFF_BARS: how many bars of each recorded replay to check (unset: all of them); 0 for the
// long run, every bar of every series from its first, the engine against its full rebuild only.
inline bool wholeSeries() {
  const char* v = std::getenv("QEL_DIFF_BARS");
  return v && std::atol(v) == 0;
}
inline size_t barsToCheck() {
  const char* v = std::getenv("QEL_DIFF_BARS");
  return v ? static_cast<size_t>(std::max(0L, std::atol(v))) : 0;
}

}  // namespace qeltrace
