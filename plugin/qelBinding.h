#pragma once
// The run-time binding of qelcore: one process-wide table of the library's exports,
// shared by every study and every study instance of the plug-in.
#include <cstdint>

#include "qelcore.h"  // codes and names; the plug-in binds the library at run time, never links it

namespace qelplug {

extern "C" {
using FnHandle = int32_t (*)(int32_t h);
using FnPretty2 = double (*)(int32_t h, double a, double b);
using FnPretty3 = double (*)(int32_t h, double a, double b, double c);
using FnInitOsc = int32_t (*)(int32_t len);
using FnOscQuote = int32_t (*)(int32_t h, double open, double high, double low, double close);
using FnOscValue = double (*)(int32_t h);
}

// The bound exports, in lookup order: the entries of qelcore_exports.h marked bound. A
// reference is null until the library is loaded, and stays null when the library lacks that
// export.
#define QEL_BIND_FIELD_1(name, result, args) result(*name) args;
#define QEL_BIND_FIELD_0(name, result, args)
struct QELBinding {
#define QEL_EXPORT(name, result, args, bound) QEL_BIND_FIELD_##bound(name, result, args)
#include "qelcore_exports.h"
};
#undef QEL_BIND_FIELD_1
#undef QEL_BIND_FIELD_0

#define QEL_EXPORT(name, result, args, bound) +(bound)
inline constexpr int kBoundExports = 0
#include "qelcore_exports.h"
    ;
static_assert(kBoundExports == 46, "the plug-in binds 46 exports");
static_assert(sizeof(QELBinding) == kBoundExports * sizeof(void*), "one reference per export");

// File name of the library; it is loaded from the plug-in's own folder only.
#if defined(_WIN32)
inline constexpr const char* kCoreFileName = "qelcore_64.dll";
#else
inline constexpr const char* kCoreFileName = "libqelcore_64.so";
#endif

// The process-wide table.
extern QELBinding qel;

// Loads and binds the library unless it is already loaded; when it cannot be loaded it
// leaves every reference null and tries again on the next call. Never unloads.
void bindCoreLibrary();

// True once the library has been loaded.
bool coreLibraryLoaded();

}  // namespace qelplug

namespace qelplug {

// Calls a bound export, or gives `missing` when the library lacks it.
template <class Fn, class R, class... Args>
inline R callBound(Fn fn, R missing, Args... args) {
  return fn != nullptr ? fn(args...) : missing;
}

}  // namespace qelplug
