// Running out of memory, in the manner of SQLite's malloc tests: every call of every family is
// made again and again on a real series, the Nth allocation inside it failing, N = 1, 2, ...
// until the call goes through without one failing. Each failed attempt must return the code
// the header documents for it and leave the engine as it was, so that the attempt after it, and
// every later result, equals a clean run's. The leak checker of the sanitizer build sees what
// the failed attempts leave behind. Each family runs twice: with only the Nth allocation failing,
// and with every allocation from the Nth on failing (which reaches the allocations after one a
// call gets over, such as a sort's spare buffer). QEL_ALLOC_BARS (default 600) sizes the series.
//
// This program replaces operator new, and wraps malloc, calloc and realloc at link time
// (-Wl,--wrap), so that both ways of allocating can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "qelcore.h"
#include "tests/support/testdata.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
}

namespace {

// Allocations left before one fails; negative: none fails. Once one has failed, either none
// more does (one failure per arming) or every later one does too, until disarmed (persistent).
std::atomic<long> gCountdown{-1};
std::atomic<long> gFailed{0};
std::atomic<bool> gPersistent{false};

bool failNow() {
  long left = gCountdown.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) {
    if (!gPersistent.load(std::memory_order_relaxed)) gCountdown.store(-1, std::memory_order_relaxed);
    gFailed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  gCountdown.store(left - 1, std::memory_order_relaxed);
  return false;
}

void* allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);  // the wrapped malloc: it counts
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateAligned(size_t size, std::align_val_t align) {
  if (failNow()) throw std::bad_alloc();
  void* p = nullptr;
  const size_t a = std::max(sizeof(void*), static_cast<size_t>(align));
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) { return failNow() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t n, size_t size) { return failNow() ? nullptr : __real_calloc(n, size); }
void* __wrap_realloc(void* p, size_t size) { return failNow() ? nullptr : __real_realloc(p, size); }
}

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// One export call: its result as text, and the result it gives when memory runs out. A scan
// that fails keeps what it works from (bars, pivots, settings, the confirmed list) but may
// leave the lists it makes anew each time (partial, pending, potential) unfinished until it is
// made again; every other call that fails changes nothing at all.
struct Call {
  std::string name;
  std::function<std::string()> run;  // makes the call; the text is made after it, unarmed
  std::string noMemory;
  bool scan = false;
};

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

template <class F>
std::function<std::string()> number(F f) {
  return [f] {
    const double v = static_cast<double>(f());
    gCountdown = -1;  // disarmed before the text is made
    return num(v);
  };
}

std::string utf8(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

const std::vector<qeltest::Bar>& bars() {
  static const std::vector<qeltest::Bar> all = [] {
    const std::vector<qeltest::Bar> spx = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
    const char* env = std::getenv("QEL_ALLOC_BARS");
    const size_t n = std::min(spx.size() - 2000, env ? std::strtoul(env, nullptr, 10) : size_t{600});
    return std::vector<qeltest::Bar>(spx.begin() + 2000, spx.begin() + 2000 + static_cast<long>(n));
  }();
  return all;
}

// The calls of one pattern engine's life on the series, as the study makes them.
std::vector<Call> engineCalls(int32_t& h) {
  static const double kSwitches[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1};
  static const double kNumbers[7] = {3, 1.5, 3, 2000, 2, 10, 120};
  std::vector<Call> c;
  c.push_back({"initEngine", [&h] {
                 h = initEngine();
                 gCountdown = -1;
                 return num(h);
               },
               "-3"});
  c.push_back({"setBooleanParams", number([&h] { return setBooleanParams(h, kSwitches); }), "-2"});
  c.push_back({"setNonBooleanParams", number([&h] { return setNonBooleanParams(h, kNumbers); }), "-2"});
  const std::vector<qeltest::Bar>& b = bars();
  for (int32_t j = 0; j < static_cast<int32_t>(b.size()); ++j) {
    const qeltest::Bar& q = b[static_cast<size_t>(j)];
    if (j > 0) c.push_back({"checkForPivot", number([&h] { return checkForPivot(h); }), "-3"});
    c.push_back({"addQuote", number([&h, q, j] { return addQuote(h, q.open, q.high, q.low, q.close, j); }), "-3"});
    if (j % 7 == 3)
      c.push_back({"updateQuote",
                   number([&h, q, j] { return updateQuote(h, q.open, q.high * 1.001, q.low, q.close, j); }), "-3"});
    if (j % 20 == 19 || j + 1 == static_cast<int32_t>(b.size())) {
      c.push_back({"primaryScan", number([&h] { return primaryScan(h); }), "-3", true});
      c.push_back({"secondaryScan", number([&h] { return secondaryScan(h); }), "-3", true});
      c.push_back({"getConfirmedAlert", number([&h] { return getConfirmedAlert(h); }), "-299"});
      c.push_back({"getPendingAlert", number([&h] { return getPendingAlert(h); }), "-299"});
    }
  }
  c.push_back({"setCurrentBar", number([&h, n = static_cast<int32_t>(b.size())] { return setCurrentBar(h, n - 1); }),
               "-2"});
  for (auto count : {getPivotCount, getQuoteCount, getPartialCount, getConfirmedCount, getPendingCount,
                     getPotentialCount})
    c.push_back({"count", number([&h, count] { return count(h); }), "-2"});
  // Every pattern of every list, whole: its buffer, its items and its JSON text.
  for (int32_t list : {QEL_LIST_CONFIRMED, QEL_LIST_PENDING, QEL_LIST_POTENTIAL}) {
    for (int32_t idx = 0; idx < 40; ++idx) {
      c.push_back({"requestPattern", number([&h, list, idx] { return requestPattern(list, h, idx); }), "-2"});
      for (int32_t item = 0; item < QEL_ITEM_COUNT; item += 4)
        c.push_back({"requestPatternItem", number([&h, item] { return requestPatternItem(h, item); }), "-299"});
      c.push_back({"requestPatternJSON", [&h, list, idx] {
                     const char16_t* t = requestPatternJSON(list, h, idx);
                     gCountdown = -1;
                     return utf8(t);
                   },
                   ""});
    }
  }
  c.push_back({"getPrettyBCAB", number([&h] { return getPrettyBCAB(h, 0.62, 1.6); }), "-2"});
  c.push_back({"getPrettyCDBC", number([&h] { return getPrettyCDBC(h, 0.62, 1.6); }), "-2"});
  c.push_back({"getPrettyDEDC", number([&h] { return getPrettyDEDC(h, 1.2, 0.9, 0.5); }), "-2"});
  c.push_back({"getPrettyDEDA", number([&h] { return getPrettyDEDA(h, 1.2, 0.9, 0.5); }), "-2"});
  c.push_back({"getPrettyBAXA", number([&h] { return getPrettyBAXA(h, 1.2, 0.9, 0.5); }), "-2"});
  c.push_back({"closeEngine", number([&h] { return closeEngine(h); }), "-2"});
  return c;
}

// The calls of one oscillator engine's life: every bar added, some updated, every value read.
template <class Init, class Add, class Update, class Close>
std::vector<Call> oscillatorCalls(int32_t& h, Init init, Add add, Update update, Close close,
                                  std::vector<std::function<double(int32_t)>> getters,
                                  const std::string& getterNoMemory) {
  std::vector<Call> c;
  c.push_back({"init", [&h, init] {
                 h = init(14);
                 gCountdown = -1;
                 return num(h);
               },
               "-2"});
  for (const qeltest::Bar& q : bars()) {
    c.push_back({"add", number([&h, add, q] { return add(h, q.open, q.high, q.low, q.close); }), "-2"});
    c.push_back({"update", number([&h, update, q] { return update(h, q.open, q.high, q.low * 0.999, q.close); }),
                 "-2"});
    for (const auto& get : getters)
      c.push_back({"get", number([&h, get] { return get(h); }), getterNoMemory});
  }
  c.push_back({"close", number([&h, close] { return close(h); }), "-2"});
  return c;
}

struct Family {
  const char* name;
  std::function<std::vector<Call>(int32_t&)> calls;
  std::function<std::string(int32_t, bool)> state;  // what an engine shows (scan: its inputs), unarmed
};

std::string engineState(int32_t h, bool scanInputs) {
  std::string s;
  for (auto count : {getPivotCount, getQuoteCount, getConfirmedCount}) s += num(count(h)) + " ";
  s += utf8(requestPatternJSON(QEL_LIST_CONFIRMED, h, 0));
  if (scanInputs) return s;
  for (auto count : {getPartialCount, getPendingCount, getPotentialCount}) s += num(count(h)) + " ";
  for (int32_t list : {QEL_LIST_PENDING, QEL_LIST_POTENTIAL}) s += utf8(requestPatternJSON(list, h, 0));
  return s;
}

template <class... Get>
std::function<std::string(int32_t, bool)> valuesOf(Get... get) {
  return [=](int32_t h, bool) { return ((num(static_cast<double>(get(h))) + " ") + ...); };
}

const Family kFamilies[] = {
    {"pattern engine", engineCalls, engineState},
    {"Kirrane", [](int32_t& h) {
       return oscillatorCalls(h, initKRI, addKRIQuote, updateKRIQuote, closeKRI,
                              {[](int32_t k) { return getKRI(k); }, [](int32_t k) { return getKRIDot(k); },
                               [](int32_t k) { return getRawKRI(k); }},
                              "-200");
     },
     valuesOf(getKRI, getKRIDot, getRawKRI)},
    {"RSI Tolm", [](int32_t& h) {
       return oscillatorCalls(h, initTolm, addTolmQuote, updateTolmQuote, closeTolm,
                              {[](int32_t k) { return getTolmRS(k); }, [](int32_t k) { return getTolmCSH(k); },
                               [](int32_t k) { return getTolmCSL(k); },
                               [](int32_t k) { return double(getTolmAlertState(k)); },
                               [](int32_t k) { return double(getTolmBullBearState(k)); }},
                              "-2");
     },
     valuesOf(getTolmRS, getTolmCSH, getTolmCSL, getTolmAlertState, getTolmBullBearState)},
    {"Dorn RSI", [](int32_t& h) {
       return oscillatorCalls(h, initDorn, addDornQuote, updateDornQuote, closeDorn,
                              {[](int32_t k) { return getDornRS(k); }, [](int32_t k) { return getDornCSH(k); },
                               [](int32_t k) { return getDornCSL(k); },
                               [](int32_t k) { return double(getDornAlertState(k)); },
                               [](int32_t k) { return double(getDornBullBearState(k)); }},
                              "-2");
     },
     valuesOf(getDornRS, getDornCSH, getDornCSL, getDornAlertState, getDornBullBearState)},
};

// One family's calls, each made again with its Nth allocation failing, N = 1, 2, ... until it
// goes through; every result held to the clean run's.
void failEveryAllocationOf(const Family& family, bool persistent) {
  gPersistent = persistent;
  int32_t h = -1;
  const std::vector<Call> calls = family.calls(h);
  std::vector<std::string> clean, before;  // each call's result, and the state before it
  for (const Call& call : calls) {
    before.push_back(family.state(h, call.scan));
    clean.push_back(call.run());
  }
  // The series must reach what can fail: patterns found and read.
  if (std::string(family.name) == "pattern engine") {
    size_t patterns = 0;
    for (size_t k = 0; k < calls.size(); ++k) patterns += calls[k].name == "requestPattern" && clean[k] == "57";
    ASSERT_GT(patterns, 2u) << "the series finds no patterns to read";
  }
  long attempts = 0, failedAttempts = 0;
  for (size_t k = 0; k < calls.size(); ++k) {
    const Call& call = calls[k];
    for (long n = 0;; ++n) {
      const long failuresBefore = gFailed.load();
      gCountdown = n;
      const std::string got = call.run();
      gCountdown = -1;
      ++attempts;
      const bool failed = gFailed.load() != failuresBefore;
      if (!failed || got == clean[k]) {
        // Through without a failure, or past one the call got over: as in the clean run, and
        // done (the call took effect).
        ASSERT_EQ(got, clean[k]) << call.name << " (call " << k << ") after allocation " << n + 1 << " failed";
        break;
      }
      ++failedAttempts;
      ASSERT_EQ(got, call.noMemory) << call.name << " (call " << k << ") with allocation " << n + 1
                                    << " failing";
      ASSERT_EQ(family.state(h, call.scan), before[k]) << call.name << " (call " << k << ") changed the engine with allocation "
                                            << n + 1 << " failing";
    }
  }
  EXPECT_GT(failedAttempts, 0) << "no allocation was made to fail";
  std::printf("%s%s: %zu calls, %ld attempts, %ld failed on memory\n", family.name,
              persistent ? " (persistent)" : "", calls.size(), attempts, failedAttempts);
}

TEST(AllocationFailure, EveryCallOfEveryFamilyAnswersItsCodeAndChangesNothing) {
  for (const bool persistent : {false, true}) {
    for (const Family& family : kFamilies) {
      SCOPED_TRACE(family.name);
      SCOPED_TRACE(persistent ? "every allocation from the Nth fails" : "the Nth allocation fails");
      failEveryAllocationOf(family, persistent);
      gPersistent = false;
      if (HasFatalFailure()) return;  // the library's state is no longer known
    }
  }
}

}  // namespace
