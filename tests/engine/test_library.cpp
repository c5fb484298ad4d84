// The shared library as a caller sees it: the flat C names and nothing else, usable by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>

namespace {

// Every export, from the one list of them.
const char* const kExports[] = {
#define QEL_EXPORT(name, result, args, bound) #name,
#include "qelcore_exports.h"
};

// QEL_BIN_DIR has to come from the build as a string, the directory that holds the built library.
std::string libraryPath() { return std::string(QEL_BIN_DIR) + "/libqelcore_64.so"; }

}  // namespace

// The sets must be equal, so a stray symbol such as a mangled C++ name fails just as a missing
// export does.
TEST(SharedLibrary, ExportsOnlyFlatCNames) {
  const std::string cmd = "nm -D --defined-only '" + libraryPath() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The name follows the last space, so a line ending in "T addQuote" yields "addQuote".
    const size_t sp = s.rfind(' ');
    names.insert(sp == std::string::npos ? s : s.substr(sp + 1));
  }
  const int rc = pclose(p);
  // popen succeeds even when the shell cannot find nm, so a missing tool shows up as empty output.
  if (names.empty()) GTEST_SKIP() << "nm not available (" << rc << ")";
  // The listed names, each once, and nothing else.
  const std::set<std::string> listed(std::begin(kExports), std::end(kExports));
  // A set drops repeats, so a smaller size reveals a duplicate.
  EXPECT_EQ(listed.size(), std::size(kExports)) << "a name is listed twice";
  EXPECT_EQ(names, listed);
}

TEST(SharedLibrary, PatternEnginesByName) {
  // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
  // not at a later call.
  void* lib = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* n : kExports) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  using Init = int32_t (*)();
  using Close = int32_t (*)(int32_t);
  using Add = int32_t (*)(int32_t, double, double, double, double, int32_t);
  using Count = int32_t (*)(int32_t);
  // dlsym returns an untyped address: the compiler cannot check these signatures, which must match
  // the exports by hand.
  auto init = reinterpret_cast<Init>(dlsym(lib, "initEngine"));
  auto close = reinterpret_cast<Close>(dlsym(lib, "closeEngine"));
  auto add = reinterpret_cast<Add>(dlsym(lib, "addQuote"));
  auto count = reinterpret_cast<Count>(dlsym(lib, "getQuoteCount"));
  ASSERT_TRUE(init && close && add && count);
  const int32_t h = init();
  ASSERT_GE(h, 0);
  EXPECT_EQ(add(h, 1.0, 2.0, 0.5, 1.5, 0), 1);
  EXPECT_EQ(count(h), 1);
  EXPECT_EQ(close(h), h);
  EXPECT_EQ(count(h), -2);
  dlclose(lib);
}
