/*
 * Turns a fuzzer's byte buffer into numbers for the calls a harness makes, and stops the process
 * when a check on a result fails. The reads all go through u8, the one place that moves the
 * pointer and the count, so the wider ones inherit its end-of-input rule. A harness loops until
 * empty(), but a call begun before that still runs on to its end. The buffer is borrowed and must
 * outlive the Input.
 */
#pragma once
// Reads a fuzzer's bytes as a stream of small decisions. Past the end every read gives 0, so
// any input, however short, decodes to a finite sequence of calls.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qelfuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : _p(data), _n(size) {}
  bool empty() const { return _n == 0; }
  size_t left() const { return _n; }

  uint8_t u8() {
    if (_n == 0) return 0;
    --_n;
    return *_p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }
  int32_t i32() {
    const uint32_t v = u32();
    int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  double rawDouble() {
    const uint64_t v = u64();
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }

  // The values that break arithmetic: NaN, infinities, zeros, negatives, denormals, extremes.
  double special() {
    static const double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        0.0,
        -0.0,
        -1.0,
        -123.456,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        DBL_MIN,
        DBL_MIN / 16,
        DBL_MAX,
        -DBL_MAX,
        1e300,
        1e-300,
        4503599627370496.0,  // 2^52
        9.3e18,              // beyond int64
        -9.3e18,
        2147483647.5,
        -2147483648.5,
        4294967296.0,
        0.5,
        1.0,
        2.5,
        1.0 + DBL_EPSILON,
    };
    const uint8_t k = u8();
    // The table has 26 entries, so 0 to 25 pick one and 26 to 255 use eight more bytes as a raw
    // bit pattern. On spent input k is 0, which gives NaN rather than 0.
    if (k >= sizeof kSpecial / sizeof kSpecial[0]) return rawDouble();
    return kSpecial[k];
  }

 private:
  const uint8_t* _p;
  size_t _n;
};

[[noreturn]] inline void fail(const char* what, double got) {
  std::fprintf(stderr, "FINDING: %s (got %.17g)\n", what, got);
  std::abort();
}

// The do/while makes the check one statement, so it can stand in an unbraced if/else. got is
// evaluated only on failure, so a call passed there runs a second time then.
#define QELFUZZ_CHECK(cond, got)                           \
  do {                                                     \
    if (!(cond)) ::qelfuzz::fail(#cond, static_cast<double>(got)); \
  } while (0)

}  // namespace qelfuzz
