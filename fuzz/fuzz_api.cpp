// Drives the whole C interface of qelcore from a byte stream: every export of the four
// families, with arbitrary handles, prices, settings, list selectors and indexes, and scans
// interleaved with retrievals. A model of each family's handle table says which code each
// call must give; any other code, a crash or a sanitizer report is a finding.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz/fuzzInput.h"
#include "qelcore.h"

using qelfuzz::Input;

namespace {

// Bounds per input, so that no input runs for long.
constexpr int kMaxCalls = 4000;
constexpr int kMaxBars = 600;   // bars sent to all pattern engines together
// The oscillator families' own budget, so that pattern engines never starve them: the swing
// states and the Kirrane stages need a few periods of bars to be reached.
constexpr int kMaxOscBars = 1500;
constexpr int kMaxScans = 40;

// What the library's table of one family looks like: slot open or closed, and the number of
// bars each open pattern engine holds.
struct Family {
  std::vector<bool> open;
  std::vector<int32_t> bars;
  std::vector<double> last;  // last close sent, for the price walk
  int32_t touched = 0;       // one past the highest slot this input opened

  int32_t lowestEmpty() const {
    for (size_t i = 0; i < open.size(); ++i)
      if (!open[i]) return static_cast<int32_t>(i);
    return static_cast<int32_t>(open.size());
  }
  bool inTable(int32_t h) const { return h >= 0 && static_cast<size_t>(h) < open.size(); }
  bool isOpen(int32_t h) const { return inTable(h) && open[static_cast<size_t>(h)]; }
  void opened(int32_t h) {
    if (static_cast<size_t>(h) >= open.size()) {
      open.resize(static_cast<size_t>(h) + 1, false);
      bars.resize(open.size(), 0);
      last.resize(open.size(), 100.0);
    }
    open[static_cast<size_t>(h)] = true;
    touched = std::max(touched, h + 1);
    bars[static_cast<size_t>(h)] = 0;
    last[static_cast<size_t>(h)] = 100.0;
  }
};

Family gEngines, gKRI, gTolm, gDorn;

int32_t pickHandle(Input& in, const Family& f) {
  const uint8_t k = in.u8();
  // Slots this input opened: every input starts on a table of closed slots, so it picks the
  // same handles however many inputs ran before it.
  if (k < 200 && f.touched > 0) return static_cast<int32_t>(k % f.touched);
  switch (k % 8) {
    case 0: return -1;
    case 1: return -2;
    case 2: return INT32_MIN;
    case 3: return INT32_MAX;
    case 4: return static_cast<int32_t>(f.open.size());
    case 5: return static_cast<int32_t>(f.open.size()) + 1000;
    case 6: return 0;
    default: return in.i32();
  }
}

struct Bar {
  double o, h, l, c;
};

// Mostly a plausible bar that walks from the previous close, so that pivots and patterns
// form; sometimes any of the four prices is a value that breaks arithmetic.
Bar pickBar(Input& in, double& last) {
  const uint8_t k = in.u8();
  if (k < 200) {
    const double step = (static_cast<int>(in.u8()) - 128) / 64.0;
    const double range = in.u8() / 64.0;
    const double c = std::max(0.01, last + step * (1 + k % 4));
    Bar b{last, std::max(last, c) + range, std::min(last, c) - range / 2, c};
    last = c;
    return b;
  }
  Bar b{last, last + 1, last - 1, last};
  const uint8_t which = in.u8();
  if (which & 1) b.o = in.special();
  if (which & 2) b.h = in.special();
  if (which & 4) b.l = in.special();
  if (which & 8) b.c = in.special();
  return b;
}

// A bar the engines store: every price finite and within QEL_MAX_PRICE.
bool finite(const Bar& b) {
  for (double v : {b.o, b.h, b.l, b.c})
    if (!std::isfinite(v) || std::fabs(v) > QEL_MAX_PRICE) return false;
  return true;
}

int32_t pickSelector(Input& in) {
  static const int32_t kSel[] = {100, 200, 300, 100, 200, 300, 0, 150, 400, -100, INT32_MIN, 1};
  const uint8_t k = in.u8();
  if (k < sizeof kSel / sizeof kSel[0]) return kSel[k];
  if (k < 240) return kSel[k % 3];
  return in.i32();
}

int32_t pickIndex(Input& in) {
  const uint8_t k = in.u8();
  if (k < 200) return k % 12;
  switch (k % 5) {
    case 0: return -1;
    case 1: return INT32_MIN;
    case 2: return INT32_MAX;
    case 3: return 1000;
    default: return in.i32();
  }
}

double pickRatio(Input& in) {
  const uint8_t k = in.u8();
  if (k < 128) return k / 32.0;
  return in.special();
}

double pickSetting(Input& in) {
  const uint8_t k = in.u8();
  if (k < 100) return k;
  if (k < 140) return (k - 100) * 25.0;
  return in.special();
}

// Codes of the integer exports: the invalid code beyond the table, the failure code on a
// closed slot. An open engine never fails (a failure there is a caught fault inside) and
// answers the invalid code only where it also means "refused".
void expectIntCodes(const Family& f, int32_t h, int32_t r, int32_t invalid, int32_t failure,
                    bool mayFail = false) {
  if (!f.inTable(h)) QELFUZZ_CHECK(r == invalid, r);
  else if (!f.isOpen(h)) QELFUZZ_CHECK(r == failure, r);
  else {
    QELFUZZ_CHECK(r != invalid || invalid == -1, r);
    QELFUZZ_CHECK(r != failure || mayFail, r);
    if (invalid == -1) QELFUZZ_CHECK(r != -3, r);  // no engine here runs out of memory
  }
}

// Can the setting be rounded to a 64-bit integer?
bool roundable(double x) {
  const double r = std::nearbyint(x);
  return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

void expectDoubleCodes(const Family& f, int32_t h, double r, double invalid, double failure) {
  if (!f.inTable(h)) QELFUZZ_CHECK(r == invalid, r);
  else if (!f.isOpen(h)) QELFUZZ_CHECK(r == failure, r);
  else QELFUZZ_CHECK(r != failure, r);
}

// 0, or a pattern type signed by direction.
bool isAlertCode(int32_t a) {
  switch (a < 0 ? -a : a) {
    case 0: case 1: case 10: case 2: case 3: case 33: case 4: case 44: case 5: case 6: case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

int gBars, gOscBars, gScans, gPatterns;

void engineCall(Input& in) {
  Family& f = gEngines;
  const uint8_t op = in.u8() % 24;
  if (op == 0) {
    const int32_t want = f.lowestEmpty();
    const int32_t h = initEngine();
    QELFUZZ_CHECK(h == want, h);
    f.opened(h);
    return;
  }
  const int32_t h = pickHandle(in, f);
  switch (op) {
    case 1: {
      const int32_t r = closeEngine(h);
      QELFUZZ_CHECK(r == (f.inTable(h) ? h : -1), r);
      if (f.inTable(h)) f.open[static_cast<size_t>(h)] = false;
      break;
    }
    case 2: {
      double p[17];
      for (double& v : p) v = (in.u8() & 3) ? ((in.u8() & 1) ? 1.0 : 0.0) : in.special();
      const int32_t r = setBooleanParams(h, p);
      expectIntCodes(f, h, r, -1, -2);
      if (f.isOpen(h)) QELFUZZ_CHECK(r == 1, r);
      break;
    }
    case 3: {
      double p[7];
      bool rounds = true;  // every element an integer can be made of
      for (size_t i = 0; i < 7; ++i) {
        p[i] = pickSetting(in);
        if (i != 1 && !roundable(p[i])) rounds = false;
      }
      const int32_t r = setNonBooleanParams(h, p);
      expectIntCodes(f, h, r, -1, -2, true);
      if (f.isOpen(h)) QELFUZZ_CHECK(r == (rounds && !std::isnan(p[1]) ? 1 : -2), r);
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7: {  // a burst of new bars, each with its pivot test, as a study feeds them
      const int n = 1 + in.u8() % 32;
      for (int i = 0; i < n && gBars < kMaxBars; ++i, ++gBars) {
        double last = f.isOpen(h) ? f.last[static_cast<size_t>(h)] : 100.0;
        const Bar b = pickBar(in, last);
        const uint8_t kb = in.u8();
        const int32_t seq = f.isOpen(h) ? f.bars[static_cast<size_t>(h)] : 0;
        const int32_t bar = kb < 248 ? seq : (kb & 1 ? in.i32() : seq + 1);
        const int32_t rp = checkForPivot(h);
        expectIntCodes(f, h, rp, -1, -2);
        const int32_t r = addQuote(h, b.o, b.h, b.l, b.c, bar);
        expectIntCodes(f, h, r, -1, -2);
        if (f.isOpen(h)) {
          QELFUZZ_CHECK(r == (finite(b) ? 1 : -1), r);
          if (r == 1) {
            f.bars[static_cast<size_t>(h)]++;
            f.last[static_cast<size_t>(h)] = last;
          }
        }
      }
      break;
    }
    case 8: {
      double last = f.isOpen(h) ? f.last[static_cast<size_t>(h)] : 100.0;
      const Bar b = pickBar(in, last);
      const int32_t bar = (in.u8() < 240 && f.isOpen(h)) ? f.bars[static_cast<size_t>(h)] - 1 : in.i32();
      const int32_t r = updateQuote(h, b.o, b.h, b.l, b.c, bar);
      expectIntCodes(f, h, r, -1, -2);
      if (f.isOpen(h)) {
        QELFUZZ_CHECK(r == (finite(b) ? 1 : -1), r);
        if (r == 1 && f.bars[static_cast<size_t>(h)] == 0) f.bars[static_cast<size_t>(h)] = 1;
      }
      break;
    }
    case 9: {
      const int32_t r = checkForPivot(h);
      expectIntCodes(f, h, r, -1, -2);
      break;
    }
    case 10: {
      const int32_t r = setCurrentBar(h, in.u8() < 200 ? in.u8() : in.i32());
      expectIntCodes(f, h, r, -1, -2);
      if (f.isOpen(h)) QELFUZZ_CHECK(r == 1, r);
      break;
    }
    case 11:
    case 12: {
      if (gScans >= kMaxScans) break;
      ++gScans;
      const int32_t r = (op == 11) ? primaryScan(h) : secondaryScan(h);
      expectIntCodes(f, h, r, -1, -2);
      if (f.isOpen(h)) {
        if (op == 11) QELFUZZ_CHECK(r >= 0 && r == getConfirmedCount(h), r);
        else QELFUZZ_CHECK(r == -1 || r == 0 || r == 10 || r == 20, r);
      }
      break;
    }
    case 13:
    case 14: {
      const int32_t r = (op == 13) ? getConfirmedAlert(h) : getPendingAlert(h);
      expectIntCodes(f, h, r, -99, -299);
      if (f.isOpen(h)) {
        QELFUZZ_CHECK(isAlertCode(r), r);
        const int32_t again = (op == 13) ? getConfirmedAlert(h) : getPendingAlert(h);
        QELFUZZ_CHECK(again == 0, again);
      }
      break;
    }
    case 15: {
      int32_t (*const counts[])(int32_t) = {getPivotCount,     getQuoteCount,   getPartialCount,
                                            getConfirmedCount, getPendingCount, getPotentialCount};
      for (auto fn : counts) {
        const int32_t r = fn(h);
        expectIntCodes(f, h, r, -1, -2);
        if (f.isOpen(h)) QELFUZZ_CHECK(r >= 0, r);
      }
      if (f.isOpen(h)) QELFUZZ_CHECK(getQuoteCount(h) == f.bars[static_cast<size_t>(h)], getQuoteCount(h));
      break;
    }
    case 16:
    case 17:
    case 18: {  // a pattern in both forms
      const int32_t sel = pickSelector(in);
      const int32_t idx = pickIndex(in);
      const int32_t r = requestPattern(sel, h, idx);
      expectIntCodes(f, h, r, -1, -2);
      if (f.isOpen(h)) {
        int32_t n = -1;
        if (sel == 100) n = getConfirmedCount(h);
        if (sel == 200) n = getPendingCount(h);
        if (sel == 300) n = getPotentialCount(h);
        QELFUZZ_CHECK(r == ((idx >= 0 && idx < n) ? 57 : -1), r);
        gPatterns += r == 57;
        const char16_t* js = requestPatternJSON(sel, h, idx);
        QELFUZZ_CHECK(js != nullptr, 0);
        QELFUZZ_CHECK((js[0] == u'{') == (r == 57), js[0]);
      } else {
        const char16_t* js = requestPatternJSON(sel, h, idx);
        QELFUZZ_CHECK(js != nullptr && js[0] == 0, 0);
      }
      const int n = 1 + in.u8() % 8;
      for (int i = 0; i < n; ++i) {
        const uint8_t k = in.u8();
        const int32_t item = k < 228 ? k % 57 : (k & 1 ? 57 + k % 3 : in.i32());
        const double v = requestPatternItem(h, item);
        if (!f.inTable(h) || item < 0 || item > 56) QELFUZZ_CHECK(v == -99.0, v);
      }
      break;
    }
    case 19: {
      const char16_t* js = requestPatternJSON(pickSelector(in), h, pickIndex(in));
      QELFUZZ_CHECK(js != nullptr, 0);
      if (!f.isOpen(h)) QELFUZZ_CHECK(js[0] == 0, js[0]);
      break;
    }
    default: {  // the label ratios: any number goes in, a standard ratio comes out
      const double a = pickRatio(in), b = pickRatio(in), c = pickRatio(in);
      const double r[] = {getPrettyBCAB(h, a, b), getPrettyCDBC(h, a, b), getPrettyDEDC(h, a, b, c),
                          getPrettyDEDA(h, a, b, c), getPrettyBAXA(h, a, b, c)};
      for (double v : r) {
        expectDoubleCodes(f, h, v, -1.0, -2.0);
        if (f.isOpen(h)) QELFUZZ_CHECK(v > 0.0 && v < 4.0, v);
      }
      break;
    }
  }
}

struct OscFamily {
  Family* model;
  int32_t (*init)(int32_t);
  int32_t (*close)(int32_t);
  int32_t (*add)(int32_t, double, double, double, double);
  int32_t (*update)(int32_t, double, double, double, double);
  double (*getD[3])(int32_t);
  int32_t (*getI[2])(int32_t);
  double invalidD, failureD;
};

const OscFamily kOsc[] = {
    {&gKRI, initKRI, closeKRI, addKRIQuote, updateKRIQuote, {getKRI, getKRIDot, getRawKRI},
     {nullptr, nullptr}, -100.0, -200.0},
    {&gTolm, initTolm, closeTolm, addTolmQuote, updateTolmQuote,
     {getTolmRS, getTolmCSH, getTolmCSL}, {getTolmAlertState, getTolmBullBearState}, -1.0, -2.0},
    {&gDorn, initDorn, closeDorn, addDornQuote, updateDornQuote,
     {getDornRS, getDornCSH, getDornCSL}, {getDornAlertState, getDornBullBearState}, -1.0, -2.0},
};

void oscCall(Input& in, const OscFamily& fam) {
  Family& f = *fam.model;
  const uint8_t op = in.u8() % 8;
  if (op == 0) {
    const uint8_t k = in.u8();
    // Mostly short periods, whose states a short input reaches; sometimes any number.
    const int32_t len = k < 200 ? 2 + k % 30 : (k < 230 ? k : in.i32());
    const int32_t want = f.lowestEmpty();
    const int32_t h = fam.init(len);
    QELFUZZ_CHECK(h == want, h);
    f.opened(h);
    return;
  }
  const int32_t h = pickHandle(in, f);
  switch (op) {
    case 1: {
      const int32_t r = fam.close(h);
      QELFUZZ_CHECK(r == (f.inTable(h) ? h : -1), r);
      if (f.inTable(h)) f.open[static_cast<size_t>(h)] = false;
      break;
    }
    case 2:
    case 3:
    case 4: {
      const bool add = op != 4;
      const int n = add ? 1 + in.u8() % 32 : 1;
      for (int i = 0; i < n && gOscBars < kMaxOscBars; ++i, ++gOscBars) {
        double last = f.isOpen(h) ? f.last[static_cast<size_t>(h)] : 100.0;
        const Bar b = pickBar(in, last);
        const int32_t r = add ? fam.add(h, b.o, b.h, b.l, b.c) : fam.update(h, b.o, b.h, b.l, b.c);
        expectIntCodes(f, h, r, -1, -2);
        if (f.isOpen(h)) {
          QELFUZZ_CHECK(r == (finite(b) ? 1 : -1), r);
          if (r == 1) f.last[static_cast<size_t>(h)] = last;
        }
      }
      break;
    }
    default: {
      for (auto g : fam.getD) {
        const double v = g(h);
        expectDoubleCodes(f, h, v, fam.invalidD, fam.failureD);
      }
      for (auto g : fam.getI) {
        if (g == nullptr) continue;
        const int32_t v = g(h);
        expectIntCodes(f, h, v, -1, -2);
        if (f.isOpen(h)) QELFUZZ_CHECK(v >= 0 && v <= 6, v);
      }
      break;
    }
  }
}

// Closes whatever the input left open, so that one input's engines don't outlive it.
void closeAll() {
  for (size_t i = 0; i < gEngines.open.size(); ++i)
    if (gEngines.open[i]) closeEngine(static_cast<int32_t>(i)), gEngines.open[i] = false;
  for (const OscFamily& fam : kOsc)
    for (size_t i = 0; i < fam.model->open.size(); ++i)
      if (fam.model->open[i]) fam.close(static_cast<int32_t>(i)), fam.model->open[i] = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  gBars = 0;
  gOscBars = 0;
  gScans = 0;
  gPatterns = 0;
  gEngines.touched = gKRI.touched = gTolm.touched = gDorn.touched = 0;
  for (int calls = 0; calls < kMaxCalls && !in.empty(); ++calls) {
    const uint8_t family = in.u8() % 4;
    if (family == 0) engineCall(in);
    else oscCall(in, kOsc[family - 1]);
  }
  closeAll();
  if (std::getenv("QEL_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "%d bars, %d oscillator bars, %d scans, %d patterns fetched\n", gBars,
                 gOscBars, gScans, gPatterns);
  return 0;
}
