// The JSON text of every pattern an engine finds must be valid, compact JSON with the fixed
// key order, and read back to the values of the flat 57-double form of the same pattern.
// The fuzzer picks a window of real bars, nudges prices, picks settings and when to scan.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzzInput.h"
#include "host/io/qelCsv.h"
#include "qelcore.h"

using qelfuzz::Input;

namespace {

// ---------------------------------------------------------------- a small strict JSON reader

struct Value {
  // The parser sets kind before it reads the content, so after a failed parse a Value may be half
  // filled; use the tree when parse() returned true.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  std::string text;  // the number token as written, or the string's content
  // keys[i] names vals[i]. Both grow together, and a key written twice stays in twice, so a count
  // of keys shows the duplicate.
  std::vector<std::string> keys;  // object members, in the order written
  std::vector<Value> vals;
  std::vector<Value> items;
};

// A recursive-descent reader around one shared position, _i. A method is entered with _i on the
// first character of its token and, on success, leaves it just past the last one. Nothing skips
// white space, so a blank between tokens fails the parse. After a failure _i isn't put back, so a
// Parser is good for one parse.
class Parser {
 public:
  // Keeps a reference, so the string must outlive the parser and stay unchanged while it reads.
  explicit Parser(const std::string& s) : _s(s) {}
  bool parse(Value& v) {
    if (!value(v, 0)) return false;
    // The value must use up the whole text: {} passes, while {}x is refused here.
    return _i == _s.size();
  }

 private:
  bool value(Value& v, int depth) {
    // The root has depth 0 and a nested value one more than its parent, so depth 64 is still read
    // and 65 refused. This bounds the recursion on deeply nested text.
    if (depth > 64 || _i >= _s.size()) return false;
    const char c = _s[_i];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = Value::String;
      return string(v.text);
    }
    // The comma operator runs the assignments from left to right and returns the last operand,
    // true.
    if (lit("true")) return v.kind = Value::Bool, v.b = true, true;
    if (lit("false")) return v.kind = Value::Bool, v.b = false, true;
    if (lit("null")) return v.kind = Value::Null, true;
    // What is left can only be a number. A stray character, such as the ] after a trailing comma,
    // ends here and is refused by number().
    v.kind = Value::Number;
    return number(v.text);
  }
  bool lit(const char* w) {
    const size_t n = std::strlen(w);
    // compare() cuts the length at the end of the text, so a shortened word such as "tru" compares
    // unequal instead of reading past the end. It needs _i within the text, which value() has
    // checked.
    if (_s.compare(_i, n, w) != 0) return false;
    _i += n;
    return true;
  }
  bool object(Value& v, int depth) {
    v.kind = Value::Object;
    ++_i;
    // An empty object is accepted only here. After a comma the loop asks for another key, so
    // {"a":1,} fails.
    if (peek() == '}') return ++_i, true;
    for (;;) {
      std::string key;
      if (peek() != '"' || !string(key)) return false;
      if (peek() != ':') return false;
      ++_i;
      Value m;
      if (!value(m, depth + 1)) return false;
      // Key and value are added after the value has parsed, which keeps the two lists equally
      // long.
      v.keys.push_back(std::move(key));
      v.vals.push_back(std::move(m));
      if (peek() == ',') {
        ++_i;
        continue;
      }
      if (peek() == '}') return ++_i, true;
      return false;
    }
  }
  bool array(Value& v, int depth) {
    v.kind = Value::Array;
    ++_i;
    // As with objects, the empty case is taken before the loop, so [] passes and [1,] fails.
    if (peek() == ']') return ++_i, true;
    for (;;) {
      Value m;
      if (!value(m, depth + 1)) return false;
      v.items.push_back(std::move(m));
      if (peek() == ',') {
        ++_i;
        continue;
      }
      if (peek() == ']') return ++_i, true;
      return false;
    }
  }
  bool string(std::string& out) {
    // Steps over the opening quote, which the callers have already seen.
    ++_i;
    while (_i < _s.size()) {
      const char c = _s[_i++];
      if (c == '"') return true;
      // Raw control characters are not allowed inside a JSON string. The cast matters where char
      // is signed: a byte such as 0xC3 would be negative and wrongly fall below 0x20.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (_i >= _s.size()) return false;
      const char e = _s[_i++];
      if (std::strchr("\"\\/bfnrt", e) != nullptr) {
        // Keeps the letter of the escape and doesn't decode it: backslash n adds an n to out, not
        // a line break.
        out += e;
      } else if (e == 'u') {
        for (int k = 0; k < 4; ++k)
          if (_i >= _s.size() || !std::isxdigit(static_cast<unsigned char>(_s[_i++]))) return false;
        // Four hex digits are required but their value is dropped; a question mark stands in for
        // the character.
        out += '?';
      } else {
        return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(std::string& out) {
    const size_t start = _i;
    if (peek() == '-') ++_i;
    // A leading zero stands alone. For 01 this takes the 0 and leaves the 1, which the caller then
    // refuses because it expects a comma, a closing bracket or the end.
    if (peek() == '0') {
      ++_i;
    } else if (digit()) {
      while (digit()) ++_i;
    } else {
      return false;
    }
    if (peek() == '.') {
      ++_i;
      // A point needs a digit after it, so 1. is refused; the exponent below has the same rule.
      if (!digit()) return false;
      while (digit()) ++_i;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++_i;
      if (peek() == '+' || peek() == '-') ++_i;
      if (!digit()) return false;
      while (digit()) ++_i;
    }
    // The token is kept as written, because checkNumberForm judges its spelling and not just its
    // value.
    out = _s.substr(start, _i - start);
    return true;
  }
  bool digit() const { return _i < _s.size() && _s[_i] >= '0' && _s[_i] <= '9'; }
  // Gives a zero character at the end of the text, so callers can compare without a bounds check
  // of their own.
  char peek() const { return _i < _s.size() ? _s[_i] : '\0'; }

  const std::string& _s;
  size_t _i = 0;
};

// ---------------------------------------------------------------- the record's layout

enum Type { Int, Bool, Dbl, Piv };
struct Key {
  const char* name;
  Type type;
};
// The writer's fixed key order.
const Key kKeys[] = {
    {"PType", Int},     {"NormX", Int},       {"Active", Bool},     {"MaxEX", Int},
    {"potBCVal", Dbl},  {"LCBar", Int},       {"Terminal", Dbl},    {"X", Piv},
    {"F", Piv},         {"E", Piv},           {"D", Piv},           {"C", Piv},
    {"B", Piv},         {"A", Piv},           {"maxPot", Dbl},      {"AB1618", Dbl},
    {"potABVal", Dbl},  {"MaxExceeded", Bool}, {"isExt", Bool},     {"PStart", Int},
    {"XARATIO", Dbl},   {"XCDBC", Dbl},       {"XABCD", Dbl},       {"XA886", Dbl},
    {"XX", Int},        {"XA", Dbl},          {"T2", Dbl},          {"T1", Dbl},
    {"ID", Int},        {"FX", Int},          {"EX", Int},          {"DX", Int},
    {"CX", Int},        {"BX", Int},          {"BC", Dbl},          {"AX", Int},
    {"AB", Dbl},        {"TerminalBar", Int}, {"XARATIO1", Dbl},    {"Pattern", Int},
    {"Drawn", Bool},    {"isPotential", Bool}, {"Stop", Dbl},       {"PEnd", Int},
    {"MinY", Dbl},      {"MinX", Int},        {"MaxY", Dbl},        {"MaxX", Int},
    {"FEDE", Dbl},      {"EDCD", Dbl},        {"EBAB", Dbl},        {"DAXA", Dbl},
    {"Cbar", Int},      {"CDBC", Dbl},        {"Bold", Bool},       {"BCAB", Dbl},
    {"BAXA", Dbl},      {"ABCD", Dbl},        {"minPot", Dbl},      {"BHASH", Dbl},
    {"LCValue", Dbl},   {"potDAXA", Dbl},     {"potXA", Dbl},       {"potBC", Dbl},
    {"potAB", Dbl},
};
// The members of a point's object, in the order they must be written. A, B, C, D, E, F and X share
// this layout.
const Key kPivotKeys[] = {{"PType", Int}, {"PValue", Dbl}, {"PStren", Int}, {"PX", Int}, {"PBar", Int}};

// Items of the flat form: the outer key and, for points, the pivot's key.
struct Item {
  const char* key;
  const char* sub;
};
// The position in this table is the index in the flat form, so the order must not change. Twelve
// single values come first, then seven points of three items, then 24 more values: A's PBar is
// item 12, X's PBar is 12 + 6 * 3 = 30 and MinX is 33.
const Item kItems[57] = {
    {"Active", nullptr},   {"isPotential", nullptr}, {"PType", nullptr},   {"Pattern", nullptr},
    {"Stop", nullptr},     {"T1", nullptr},          {"T2", nullptr},      {"Terminal", nullptr},
    {"TerminalBar", nullptr}, {"ID", nullptr},       {"PStart", nullptr},  {"PEnd", nullptr},
    {"A", "PBar"}, {"A", "PValue"}, {"A", "PType"}, {"B", "PBar"}, {"B", "PValue"}, {"B", "PType"},
    {"C", "PBar"}, {"C", "PValue"}, {"C", "PType"}, {"D", "PBar"}, {"D", "PValue"}, {"D", "PType"},
    {"E", "PBar"}, {"E", "PValue"}, {"E", "PType"}, {"F", "PBar"}, {"F", "PValue"}, {"F", "PType"},
    {"X", "PBar"}, {"X", "PValue"}, {"X", "PType"},
    {"MinX", nullptr},     {"MaxX", nullptr},        {"MinY", nullptr},    {"MaxY", nullptr},
    {"XA", nullptr},       {"AB", nullptr},          {"XA886", nullptr},   {"XARATIO", nullptr},
    {"XARATIO1", nullptr}, {"BAXA", nullptr},        {"DAXA", nullptr},    {"ABCD", nullptr},
    {"EDCD", nullptr},     {"CDBC", nullptr},        {"EBAB", nullptr},    {"BHASH", nullptr},
    {"XABCD", nullptr},    {"XCDBC", nullptr},       {"potBC", nullptr},   {"potBCVal", nullptr},
    {"potAB", nullptr},    {"potABVal", nullptr},    {"potDAXA", nullptr}, {"potXA", nullptr},
};

// Returns the first member with this name, or nullptr. The pointer leads into obj and holds as
// long as obj isn't changed.
const Value* member(const Value& obj, const char* key) {
  for (size_t i = 0; i < obj.keys.size(); ++i)
    if (obj.keys[i] == key) return &obj.vals[i];
  return nullptr;
}

// A number as the writer must form it: no redundant sign or zeros, at most 15 significant
// digits, an exponent as E with no plus sign and no leading zeros.
void checkNumberForm(const std::string& t, bool integer) {
  QELFUZZ_CHECK(t != "-0", 0);
  const size_t e = t.find_first_of("eE");
  // Without an exponent e is npos, and substr then takes the whole token.
  const std::string mant = t.substr(0, e);
  if (integer) {
    QELFUZZ_CHECK(e == std::string::npos && mant.find('.') == std::string::npos, 0);
    return;
  }
  if (e != std::string::npos) {
    QELFUZZ_CHECK(t[e] == 'E', 0);
    const std::string ex = t.substr(e + 1);
    QELFUZZ_CHECK(ex[0] != '+', 0);
    // Skips the minus sign, so that the test for a leading zero looks at the first digit: E-7
    // passes and E-07 fails.
    const size_t d = ex[0] == '-' ? 1 : 0;
    QELFUZZ_CHECK(ex.size() > d && ex[d] != '0', 0);
  }
  // With a point present the last digit can't be zero: 1.5 passes, 1.50 and 1.0 fail.
  if (mant.find('.') != std::string::npos) QELFUZZ_CHECK(mant.back() != '0', 0);
  int sig = 0;
  bool lead = true;
  for (char c : mant) {
    if (c < '0' || c > '9') continue;
    // Zeros before the first other digit don't count: 0.00123 has three significant digits, 1.05
    // also has three.
    if (lead && c == '0') continue;
    lead = false;
    ++sig;
  }
  // Trailing zeros of an integer part are not significant (1E15 may also be 1000000000000000).
  size_t z = 0;
  if (mant.find('.') == std::string::npos)
    while (z < mant.size() && mant[mant.size() - 1 - z] == '0') ++z;
  // For 1000000000000000 sig is 16 and z is 15, which leaves 1. For a plain 0 sig is 0 and z is 1,
  // and the -1 passes too.
  QELFUZZ_CHECK(sig - static_cast<int>(z) <= 15, sig);
}

// Compares one JSON value with the flat double of the same item, in both kind and value.
void checkField(const Value& v, Type type, double flat) {
  switch (type) {
    case Bool:
      QELFUZZ_CHECK(v.kind == Value::Bool, v.kind);
      QELFUZZ_CHECK(flat == (v.b ? 1.0 : 0.0), flat);
      break;
    case Int:
      QELFUZZ_CHECK(v.kind == Value::Number, v.kind);
      checkNumberForm(v.text, true);
      QELFUZZ_CHECK(std::strtod(v.text.c_str(), nullptr) == flat, flat);
      break;
    case Dbl: {
      // JSON has no way to write NaN or infinity, so a double that isn't finite must appear as
      // null.
      if (!std::isfinite(flat)) {
        QELFUZZ_CHECK(v.kind == Value::Null, flat);
        break;
      }
      QELFUZZ_CHECK(v.kind == Value::Number, v.kind);
      checkNumberForm(v.text, false);
      const double got = std::strtod(v.text.c_str(), nullptr);
      char buf[40];
      // Rounds to 15 significant digits and reads the result back as the reference. For 0.1 + 0.2
      // the text is 0.3, which differs from the flat value but is still accepted.
      std::snprintf(buf, sizeof buf, "%.15g", flat);
      const double at15 = std::strtod(buf, nullptr);
      // Exact when 15 digits are enough to name the value, else its 15-digit rounding.
      QELFUZZ_CHECK(got == (at15 == flat ? flat : at15) || got == flat, flat);
      // Scientific form exactly for tiny values and for more than 15 integer digits, both
      // judged on the 15-digit rounding.
      const bool sci = at15 != 0.0 && (std::fabs(at15) < 0.00001 || std::fabs(at15) >= 1e15);
      // Zero and 0.00001 itself must be in plain form, 1e15 must have an E. Because the rounded
      // value decides, 999999999999999.9 counts as 1e15 and needs the E as well.
      QELFUZZ_CHECK((v.text.find('E') != std::string::npos) == sci, flat);
      break;
    }
    // checkPattern looks up a point's inner key before it calls this, so a whole point isn't
    // compared here.
    case Piv:
      break;
  }
}

// Checks kind and spelling without a value to compare with. This also covers the members that have
// no flat item, such as NormX or PStren.
void checkFieldShape(const Value& v, Type type) {
  if (type == Bool) QELFUZZ_CHECK(v.kind == Value::Bool, v.kind);
  if (type == Int) {
    QELFUZZ_CHECK(v.kind == Value::Number, v.kind);
    checkNumberForm(v.text, true);
  }
  if (type == Dbl) {
    QELFUZZ_CHECK(v.kind == Value::Number || v.kind == Value::Null, v.kind);
    if (v.kind == Value::Number) checkNumberForm(v.text, false);
  }
}

// The JSON text of pattern idx of list sel agrees with its flat form.
void checkPattern(int32_t h, int32_t sel, int32_t idx) {
  // Must come before the item calls below: they pass only the handle and an index, so the pattern
  // they read is the one requested here.
  QELFUZZ_CHECK(requestPattern(sel, h, idx) == 57, idx);
  double flat[57];
  for (int32_t i = 0; i < 57; ++i) flat[i] = requestPatternItem(h, i);
  // Item 2 is PType, the direction, which is either 1 or -1.
  QELFUZZ_CHECK(flat[2] == 1.0 || flat[2] == -1.0, flat[2]);
  const char16_t* js = requestPatternJSON(sel, h, idx);
  std::string text;
  for (const char16_t* p = js; *p; ++p) {
    // Tested before the cast below, which would otherwise cut a wider character down to a wrong
    // byte.
    QELFUZZ_CHECK(*p < 0x80, *p);
    QELFUZZ_CHECK(*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r', *p);  // compact
    text += static_cast<char>(*p);
  }
  Value root;
  Parser parser(text);
  if (!parser.parse(root)) {
    std::fprintf(stderr, "invalid JSON: %s\n", text.c_str());
    qelfuzz::fail("JSON text does not parse", 0);
  }
  QELFUZZ_CHECK(root.kind == Value::Object, root.kind);
  const size_t nKeys = sizeof kKeys / sizeof kKeys[0];
  // The loop below indexes root.vals by the table's position, so the count has to be right first.
  QELFUZZ_CHECK(root.keys.size() == nKeys, root.keys.size());
  for (size_t k = 0; k < nKeys; ++k) {
    const Value& m = root.vals[k];
    if (root.keys[k] != kKeys[k].name) {
      std::fprintf(stderr, "key %zu is %s, expected %s\n", k, root.keys[k].c_str(), kKeys[k].name);
      qelfuzz::fail("key order", static_cast<double>(k));
    }
    if (kKeys[k].type == Piv) {
      QELFUZZ_CHECK(m.kind == Value::Object && m.keys.size() == 5, k);
      for (size_t j = 0; j < 5; ++j) {
        QELFUZZ_CHECK(m.keys[j] == kPivotKeys[j].name, j);
        checkFieldShape(m.vals[j], kPivotKeys[j].type);
      }
    } else {
      checkFieldShape(m, kKeys[k].type);
    }
  }
  // The first pass covered order and form of the whole record; this one compares the 57 values.
  // The type comes from the innermost name: item 13 is PValue of A and is therefore compared as a
  // Dbl.
  for (size_t i = 0; i < 57; ++i) {
    const Value* v = member(root, kItems[i].key);
    QELFUZZ_CHECK(v != nullptr, i);
    Type type = Dbl;
    if (kItems[i].sub != nullptr) {
      v = member(*v, kItems[i].sub);
      QELFUZZ_CHECK(v != nullptr, i);
      for (const Key& k : kPivotKeys)
        if (std::strcmp(k.name, kItems[i].sub) == 0) type = k.type;
    } else {
      for (const Key& k : kKeys)
        if (std::strcmp(k.name, kItems[i].key) == 0) type = k.type;
    }
    checkField(*v, type, flat[i]);
  }
}

// ---------------------------------------------------------------- the driver

struct Series {
  std::vector<qelhost::Bar> bars;
};

// Reads the files on the first call and keeps them for the life of the process, so later inputs
// don't pay for the reading. The series are shared between runs and must stay unchanged.
const std::vector<Series>& allSeries() {
  static const std::vector<Series> all = [] {
    std::vector<Series> v;
    for (const char* name : {"aapl_daily_2013.csv", "btcusd_h4.csv", "eurusd_h1.csv",
                             "spx_daily.csv"}) {
      Series s;
      s.bars = qelhost::readBarsCsv(std::string(QEL_DATA_DIR) + "/" + name).bars;
      v.push_back(std::move(s));
    }
    return v;
  }();
  return all;
}

// Small enough per run that a minute covers many inputs: a short window, a few scans, and
// only the newest patterns checked at a scan before the last (the writer is the same for all).
constexpr int kMaxBars = 320;
constexpr int kMaxScans = 6;
constexpr int kChecksBeforeLast = 3;
constexpr int kMaxChecksPerList = 40;

}  // namespace

// Builds a fresh engine, feeds it one window of bars and checks patterns after some of the scans.
// The input's bytes are used strictly in order, so adding or moving a read changes what a saved
// input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const auto& series = allSeries();
  const Series& s = series[in.u8() % series.size()];
  // The remainder below needs most above 60, so a series must have at least 62 bars. With a long
  // series count runs from 60 to 319.
  const int most = static_cast<int>(std::min<size_t>(kMaxBars, s.bars.size() - 1));
  const int count = 60 + in.u16() % (most - 60);
  // count is smaller than the series, so the divisor is at least 1 and start + count stays within
  // the bars.
  const size_t start = in.u32() % (s.bars.size() - static_cast<size_t>(count));
  const int every = 8 + in.u8() % 64;

  const int32_t h = initEngine();
  QELFUZZ_CHECK(h >= 0, h);
  double bools[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};
  // Half of the values of this byte keep the default switches; otherwise bit i of flip inverts
  // switch i.
  const uint32_t flip = in.u8() < 128 ? 0 : in.u32();
  for (int i = 0; i < 17; ++i)
    if (flip & (1u << i)) bools[i] = 1.0 - bools[i];
  setBooleanParams(h, bools);
  double nums[7] = {3, 1.5, 3, 2000, 2, 30, 300};
  if (in.u8() >= 128) {
    nums[0] = 1 + in.u8() % 3;
    nums[1] = 0.1 + in.u8() / 16.0;
    nums[2] = in.u8() % 8;
    nums[4] = in.u8() % 5;
    nums[5] = 5 + in.u8() % 60;
    nums[6] = 30 + in.u8() % 300;
  }
  setNonBooleanParams(h, nums);

  int scans = 0, checked = 0;
  for (int i = 0; i < count; ++i) {
    // A copy, so that the nudge doesn't reach the shared series.
    qelhost::Bar b = s.bars[start + static_cast<size_t>(i)];
    const uint8_t k = in.u8();
    if (k >= 224) {  // nudge the bar, keeping it a bar
      // The factor runs from 0.936 (byte 0) to 1.0635 (byte 255). High and low are then widened
      // where needed to enclose the new close.
      const double f = 1.0 + (static_cast<int>(in.u8()) - 128) / 2000.0;
      b.close *= f;
      b.high = std::max(b.high, std::max(b.close, b.open));
      b.low = std::min(b.low, std::min(b.close, b.open));
    }
    checkForPivot(h);
    QELFUZZ_CHECK(addQuote(h, b.open, b.high, b.low, b.close, i) == 1, i);
    const bool last = i == count - 1;
    // With every = 8 the scans follow bars 7, 15, 23 and so on. The last bar is scanned even when
    // kMaxScans is used up, so a run has at most seven scans.
    if ((i % every == every - 1 && scans < kMaxScans) || last) {
      ++scans;
      QELFUZZ_CHECK(primaryScan(h) >= 0, i);
      const int32_t sec = secondaryScan(h);
      QELFUZZ_CHECK(sec == -1 || sec == 0 || sec == 10 || sec == 20, sec);
      const int32_t n[3] = {getConfirmedCount(h), getPendingCount(h), getPotentialCount(h)};
      // The list codes stand in the same order as the counts above: confirmed, pending, potential.
      const int32_t sel[3] = {100, 200, 300};
      for (int l = 0; l < 3; ++l) {
        QELFUZZ_CHECK(n[l] >= 0, n[l]);
        const int32_t checks = last ? kMaxChecksPerList : kChecksBeforeLast;
        for (int32_t idx = 0; idx < n[l] && idx < checks; ++idx) {
          checkPattern(h, sel[l], idx);
          ++checked;
        }
        // The index just past the end of a list must give an empty text.
        QELFUZZ_CHECK(requestPatternJSON(sel[l], h, n[l])[0] == 0, n[l]);
      }
    }
  }
  closeEngine(h);
  if (std::getenv("QEL_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "%d bars, %d scans, %d patterns checked\n", count, scans, checked);
  return 0;
}
