// Patterns handed out: the flat 57-double form, the JSON text, and the standard ratio values
// shown on labels.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/qelPatEngineClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

// Turns patterns into outside forms and picks the standard ratios for labels. A caller asks for a
// list by number (100 confirmed, 200 pending, 300 potential); getPatternRecord copies one entry
// under the lock and getPatternData flattens that copy into the array of doubles. The JSON path is
// separate: it takes a pattern, and its writer sends each floating-point value through
// qelJSONNumber. The label methods replace measured ratios by the nominal value of the band they
// fall into.
void qelPatternToFlat(const QELPattern& g, TPatternDef& o) {
  auto b = [](bool v) { return v ? 1.0 : 0.0; };
  // Each point takes three slots: bar, value and type. A fills 12 to 14, so B starts at 15, and X
  // ends at 32 just before MinX. Readers find values by position, so a slot must not move.
  auto pt = [&o](size_t at, const QELPivot& p) {
    o[at] = p.PBar;
    o[at + 1] = p.PValue;
    o[at + 2] = p.PType;
  };
  o[0] = b(g.Active);
  o[1] = b(g.isPotential);
  o[2] = g.PType;
  o[3] = g.Pattern;
  o[4] = g.Stop;
  o[5] = g.T1;
  o[6] = g.T2;
  o[7] = g.Terminal;
  o[8] = g.TerminalBar;
  o[9] = g.ID;
  o[10] = g.PStart;
  o[11] = g.PEnd;
  pt(12, g.A);
  pt(15, g.B);
  pt(18, g.C);
  pt(21, g.D);
  pt(24, g.E);
  pt(27, g.F);
  pt(30, g.X);
  o[33] = g.MinX;
  o[34] = g.MaxX;
  o[35] = g.MinY;
  o[36] = g.MaxY;
  o[37] = g.XA;
  o[38] = g.AB;
  o[39] = g.XA886;
  o[40] = g.XARATIO;
  o[41] = g.XARATIO1;
  o[42] = g.BAXA;
  o[43] = g.DAXA;
  o[44] = g.ABCD;
  o[45] = g.EDCD;
  o[46] = g.CDBC;
  o[47] = g.EBAB;
  o[48] = g.BHASH;
  o[49] = g.XABCD;
  o[50] = g.XCDBC;
  o[51] = g.potBC;
  o[52] = g.potBCVal;
  o[53] = g.potAB;
  o[54] = g.potABVal;
  o[55] = g.potDAXA;
  o[56] = g.potXA;
}

// At most 15 significant digits, shortest form; scientific below 0.00001 or beyond 15 integer
// digits, both decided on the value already rounded to 15 digits.
std::string qelJSONNumber(double v) {
  if (!std::isfinite(v)) return "null";  // keeps the text valid JSON
  if (v == 0.0) return "0";              // -0 included
  char buf[64];
  // One digit before the point and 14 after give the 15 significant digits. Rounding happens here,
  // so 999999999999999.9 becomes 1.00000000000000e+15 and is then written as 1E15.
  std::snprintf(buf, sizeof buf, "%.14e", v);
  // buf: [-]d.dddddddddddddde[+-]xx
  const char* p = buf;
  std::string sign;
  if (*p == '-') {
    sign = "-";
    ++p;
  }
  std::string digits;
  digits += p[0];
  // Skips the leading digit and the decimal point, then collects digits up to the exponent mark.
  // What follows it, sign included, is read by atoi.
  const char* q = p + 2;
  while (*q && *q != 'e') digits += *q++;
  const int exp10 = std::atoi(q + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // An exponent of -5 still gives plain form, 0.00001, while 0.000001 becomes 1E-6. Positive
  // exponents carry no plus sign.
  if (exp10 < -5 || exp10 >= 15) {
    std::string s = sign + digits.substr(0, 1);
    if (digits.size() > 1) {
      s += '.';
      s.append(digits, 1, std::string::npos);
    }
    return s + "E" + std::to_string(exp10);
  }
  std::string s = sign;
  if (exp10 < 0) {
    s += "0.";
    // The zeros between the point and the first digit: 0.00125 has exponent -3 and digits 125, so
    // two zeros are added.
    s.append(static_cast<size_t>(-exp10 - 1), '0');
    s += digits;
  } else {
    const size_t intDigits = static_cast<size_t>(exp10) + 1;
    // Trailing zeros were stripped above and may belong to the integer part. For 1200 the digits
    // are 12 and the integer length is 4, so two zeros are put back; 1234.5 goes to the other
    // branch and is split after four digits.
    if (digits.size() <= intDigits) {
      s += digits;
      s.append(intDigits - digits.size(), '0');
    } else {
      s.append(digits, 0, intDigits);
      s += '.';
      s.append(digits, intDigits, std::string::npos);
    }
  }
  return s;
}

namespace {

// Builds one JSON object as text. The opening brace is there from the start, but the caller has to
// append the closing one. Keys are written without escaping, so they must be plain names.
class JSONWriter {
 public:
  void key(const char* k) {
    if (!_first) _s += ',';
    _first = false;
    _s += '"';
    _s += k;
    _s += "\":";
  }
  void num(const char* k, double v) {
    key(k);
    _s += qelJSONNumber(v);
  }
  void i32(const char* k, int32_t v) {
    key(k);
    _s += std::to_string(v);
  }
  void flag(const char* k, bool v) {
    key(k);
    _s += v ? "true" : "false";
  }
  void pivot(const char* k, const QELPivot& p) {
    key(k);
    _s += '{';
    // The nested object starts its own comma count. After its closing brace the flag is set to
    // false, because the outer object now has a member and its next key needs a comma.
    _first = true;
    i32("PType", p.PType);
    num("PValue", p.PValue);
    i32("PStren", p.PStren);
    i32("PX", p.PX);
    i32("PBar", p.PBar);
    _s += '}';
    _first = false;
  }
  std::string& text() { return _s; }

 private:
  std::string _s = "{";
  bool _first = true;
};

}  // namespace

// Keys in the writer's fixed store order (descending key hash).
std::u16string qelPatternToJSON(const QELPattern& g) {
  JSONWriter w;
  w.i32("PType", g.PType);
  w.i32("NormX", g.NormX);
  w.flag("Active", g.Active);
  w.i32("MaxEX", g.MaxEX);
  w.num("potBCVal", g.potBCVal);
  w.i32("LCBar", g.LCBar);
  w.num("Terminal", g.Terminal);
  w.pivot("X", g.X);
  w.pivot("F", g.F);
  w.pivot("E", g.E);
  w.pivot("D", g.D);
  w.pivot("C", g.C);
  w.pivot("B", g.B);
  w.pivot("A", g.A);
  w.num("maxPot", g.maxPot);
  w.num("AB1618", g.AB1618);
  w.num("potABVal", g.potABVal);
  w.flag("MaxExceeded", g.MaxExceeded);
  w.flag("isExt", g.isExt);
  w.i32("PStart", g.PStart);
  w.num("XARATIO", g.XARATIO);
  w.num("XCDBC", g.XCDBC);
  w.num("XABCD", g.XABCD);
  w.num("XA886", g.XA886);
  w.i32("XX", g.XX);
  w.num("XA", g.XA);
  w.num("T2", g.T2);
  w.num("T1", g.T1);
  w.i32("ID", g.ID);
  w.i32("FX", g.FX);
  w.i32("EX", g.EX);
  w.i32("DX", g.DX);
  w.i32("CX", g.CX);
  w.i32("BX", g.BX);
  w.num("BC", g.BC);
  w.i32("AX", g.AX);
  w.num("AB", g.AB);
  w.i32("TerminalBar", g.TerminalBar);
  w.num("XARATIO1", g.XARATIO1);
  w.i32("Pattern", g.Pattern);
  w.flag("Drawn", g.Drawn);
  w.flag("isPotential", g.isPotential);
  w.num("Stop", g.Stop);
  w.i32("PEnd", g.PEnd);
  w.num("MinY", g.MinY);
  w.i32("MinX", g.MinX);
  w.num("MaxY", g.MaxY);
  w.i32("MaxX", g.MaxX);
  w.num("FEDE", g.FEDE);
  w.num("EDCD", g.EDCD);
  w.num("EBAB", g.EBAB);
  w.num("DAXA", g.DAXA);
  w.i32("Cbar", g.Cbar);
  w.num("CDBC", g.CDBC);
  w.flag("Bold", g.Bold);
  w.num("BCAB", g.BCAB);
  w.num("BAXA", g.BAXA);
  w.num("ABCD", g.ABCD);
  w.num("minPot", g.minPot);
  w.num("BHASH", g.BHASH);
  w.num("LCValue", g.LCValue);
  w.num("potDAXA", g.potDAXA);
  w.num("potXA", g.potXA);
  w.num("potBC", g.potBC);
  w.num("potAB", g.potAB);
  // This is a reference to the writer's own buffer, so the closing brace is added in place and the
  // writer must outlive its use.
  std::string& s = w.text();
  s += '}';
  return std::u16string(s.begin(), s.end());  // the text is ASCII
}

TQELPatterns* QELEngineCL::getPatternList(int32_t pattype) {
  Lock lock(critX);
  // A list handed out to be changed may come back changed: nothing the scans carry about the
  // confirmed list is trusted again, and the index is checked against it.
  carriedValid_ = false;
  hiddenValid_ = false;
  indexTrusted_ = false;
  // The const view selects the other overload; without it this method would call itself endlessly.
  // The result points to the engine's own list, and the lock is released on return.
  return const_cast<TQELPatterns*>(std::as_const(*this).getPatternList(pattype));
}

const TQELPatterns* QELEngineCL::getPatternList(int32_t pattype) const {
  Lock lock(critX);
  switch (pattype) {
    case 100: return &aPatterns;
    case 200: return &aPendingPatterns;
    case 300: return &aPotentialPatterns;
    default: return nullptr;
  }
}

// An unknown list number or an index out of range gives false and leaves out unchanged. Being
// const, it uses the const getPatternList, so reading a record does not reset the carried scan
// state.
bool QELEngineCL::getPatternRecord(int32_t pattype, int32_t idx, QELPattern& out) const {
  Lock lock(critX);
  const TQELPatterns* list = getPatternList(pattype);
  if (list == nullptr || idx < 0 || static_cast<size_t>(idx) >= list->size()) return false;
  out = (*list)[static_cast<size_t>(idx)];
  return true;
}

bool QELEngineCL::getPatternData(int32_t pattype, int32_t idx, TPatternDef& patdata) const {
  Lock lock(critX);
  QELPattern g;
  if (!getPatternRecord(pattype, idx, g)) return false;
  qelPatternToFlat(g, patdata);
  return true;
}

// The second to sixth entries of aRecipArray are the upper limits of the bcab bands and need to
// ascend; with fewer than six entries the result is 0. A value on a limit belongs to the lower
// band. which 1 returns the band's own ratio, and any other value returns the matching cdbc ratio,
// so a bcab in the lowest band with cdbc 2.5 gives 2.618.
double QELEngineCL::getPrintRatio(int32_t which, double bcab, double cdbc) const {
  Lock lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return 0.0;
  const bool first = which == 1;
  if (bcab <= r[1]) {
    if (first) return 0.382;
    if (cdbc < 2.429) return 2.24;
    if (cdbc <= 2.879) return 2.618;
    if (cdbc <= 3.509) return 3.14;
    return 3.618;
  }
  if (bcab <= r[2]) return first ? 0.5 : 2.0;
  if (bcab <= r[3]) {
    if (first) return 0.618;
    if (cdbc < 2.0) return 1.618;
    if (cdbc < 2.429) return 2.24;
    if (cdbc <= 2.879) return 2.618;
    if (cdbc <= 3.509) return 3.14;
    return 3.618;
  }
  if (bcab <= r[4]) return first ? 0.707 : 1.41;
  if (bcab <= r[5]) return first ? 0.786 : 1.27;
  if (first) return 0.886;
  // Above the last limit the comparisons are strict: a cdbc of exactly 2.879 gives 3.14 here but
  // 2.618 in the bands that use <=.
  if (cdbc < 1.27) return 1.13;
  if (cdbc < 2.309) return 2.0;
  if (cdbc < 2.879) return 2.618;
  if (cdbc < 3.379) return 3.14;
  return 3.618;
}

// which selects the argument that is read: 1 takes dedc, 2 takes deda, and any other value takes
// baxa. A baxa of 1.3 lies above 1.201 and within 1.343, so it gives 1.272.
double QELEngineCL::getSharkPrintRatio(int32_t which, double dedc, double deda, double baxa) const {
  Lock lock(critX);
  if (which == 1) {
    if (dedc <= 1.809) return 1.618;
    if (dedc <= 2.12) return 2.0;
    return 2.24;
  }
  if (which == 2) return deda <= 1.008 ? 0.886 : 1.13;
  if (baxa <= 1.201) return 1.13;
  if (baxa <= 1.343) return 1.272;
  if (baxa <= 1.516) return 1.414;
  return 1.618;
}
