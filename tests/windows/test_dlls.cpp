// The DLLs as Windows loads them: qelcore_64.dll by full path through GetProcAddress, its result
// codes for bad calls, its UTF-16 JSON as wchar_t text, and the plug-in loading qelcore from its
// own folder when the host runtime loads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "host/io/qelCsv.h"
#include "platform/qelHeap.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"
#include "tests/windows/winSupport.h"

namespace fs = std::filesystem;
using namespace qelhost;

namespace {

class CoreDll : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryW((qelwin::binFolder() / "qelcore_64.dll").wstring().c_str());
    ASSERT_NE(lib_, nullptr) << GetLastError();
  }
  template <class Fn>
  Fn fn(const char* name) {
    auto p = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib_, name)));
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  HMODULE lib_ = nullptr;
};

using IntH = int32_t (*)(int32_t);
using DblH = double (*)(int32_t);

}  // namespace

TEST_F(CoreDll, BadCallsGiveTheLibrarysCodes) {
  const int32_t bad[] = {-1, 9999, std::numeric_limits<int32_t>::min()};
  // Family by family: the int and double getters and what a bad handle gives.
  struct IntCase { const char* name; int32_t code; };
  const IntCase ints[] = {
      {"closeEngine", -1},     {"checkForPivot", -1},     {"primaryScan", -1},
      {"secondaryScan", -1},   {"getConfirmedAlert", -99}, {"getPendingAlert", -99},
      {"getPivotCount", -1},   {"getQuoteCount", -1},      {"getConfirmedCount", -1},
      {"closeKRI", -1},        {"closeTolm", -1},          {"getTolmBullBearState", -1},
      {"closeDorn", -1},       {"getDornAlertState", -1}};
  struct DblCase { const char* name; double code; };
  const DblCase dbls[] = {{"getKRI", -100.0}, {"getKRIDot", -100.0}, {"getTolmRS", -1.0},
                          {"getDornRS", -1.0}, {"getDornCSH", -1.0}};
  for (int32_t h : bad) {
    for (const IntCase& c : ints) EXPECT_EQ(fn<IntH>(c.name)(h), c.code) << c.name << "(" << h << ")";
    for (const DblCase& c : dbls) EXPECT_EQ(fn<DblH>(c.name)(h), c.code) << c.name << "(" << h << ")";
    EXPECT_EQ(fn<double (*)(int32_t, int32_t)>("requestPatternItem")(h, 0), -99.0);
    EXPECT_EQ(fn<int32_t (*)(int32_t, int32_t, int32_t)>("requestPattern")(100, h, 0), -1);
    EXPECT_EQ(fn<int32_t (*)(int32_t, const double*)>("setBooleanParams")(h, nullptr), -1);
  }
  // A live engine: refused bars and lists.
  const int32_t h = fn<int32_t (*)()>("initEngine")();
  ASSERT_GE(h, 0);
  auto add = fn<int32_t (*)(int32_t, double, double, double, double, int32_t)>("addQuote");
  EXPECT_EQ(add(h, std::nan(""), 2, 1, 1.5, 0), -1);
  EXPECT_EQ(add(h, 1, std::numeric_limits<double>::infinity(), 1, 1.5, 0), -1);
  EXPECT_EQ(add(h, 1, 2, 0.5, 1.5, 0), 1);
  EXPECT_EQ(fn<int32_t (*)(int32_t, int32_t, int32_t)>("requestPattern")(400, h, 0), -1);
  EXPECT_EQ(fn<int32_t (*)(int32_t, int32_t, int32_t)>("requestPattern")(100, h, -1), -1);
  EXPECT_EQ(fn<IntH>("secondaryScan")(h), -1);  // no primary scan yet
  const double nanParams[7] = {std::nan(""), 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(fn<int32_t (*)(int32_t, const double*)>("setNonBooleanParams")(h, nanParams), -2);
  EXPECT_EQ(fn<IntH>("closeEngine")(h), h);
}

TEST_F(CoreDll, PatternJsonIsWideTextOfTheFlatForm) {
  auto init = fn<int32_t (*)()>("initEngine");
  auto add = fn<int32_t (*)(int32_t, double, double, double, double, int32_t)>("addQuote");
  auto pivot = fn<IntH>("checkForPivot");
  auto scan = fn<IntH>("primaryScan");
  auto json = fn<const wchar_t* (*)(int32_t, int32_t, int32_t)>("requestPatternJSON");
  auto request = fn<int32_t (*)(int32_t, int32_t, int32_t)>("requestPattern");
  auto item = fn<double (*)(int32_t, int32_t)>("requestPatternItem");
  const int32_t h = init();
  ASSERT_GE(h, 0);
  const auto bars = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
  for (size_t i = 0; i < bars.size(); ++i) {
    pivot(h);
    ASSERT_EQ(add(h, bars[i].open, bars[i].high, bars[i].low, bars[i].close, int32_t(i)), 1);
  }
  const int32_t confirmed = scan(h);
  ASSERT_GT(confirmed, 0);
  static_assert(sizeof(wchar_t) == 2, "UTF-16 on Windows");
  const wchar_t* text = json(100, h, 0);
  ASSERT_NE(text, nullptr);
  const std::wstring w(text);
  ASSERT_GT(w.size(), 100u);
  EXPECT_EQ(w.front(), L'{');
  EXPECT_EQ(w.back(), L'}');
  ASSERT_EQ(request(100, h, 0), 57);
  // The flat form's D (item 21, its bar) is the JSON's D point.
  const size_t at = w.find(L"\"D\":{");
  ASSERT_NE(at, std::wstring::npos);
  const std::wstring dBar = L"\"PBar\":" + std::to_wstring(int(item(h, 21))) + L"}";
  EXPECT_EQ(w.find(dBar, at), w.find(L"}", at) - dBar.size() + 1) << std::string(w.begin(), w.end());
  EXPECT_EQ(json(100, h, confirmed)[0], L'\0');  // outside the list: the empty text
  fn<IntH>("closeEngine")(h);
}

TEST(PluginDll, NamesItselfAndListsItsStudies) {
  std::string error;
  auto p = Plugin::load((qelwin::binFolder() / "QEL_Sierra_64.dll").string(), error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->dllName(), "Qelvane");
  EXPECT_EQ(p->dllVersion(), 2515);
  const std::set<std::string> studies(p->studyFunctions().begin(), p->studyFunctions().end());
  const std::set<std::string> want = {"scsf_DornRSISetup", "scsf_KRIArrowsSetup", "scsf_KRISetup",
                                      "scsf_QELSetup",     "scsf_RSITolmSetup",   "scsf_ZorvinSetup"};
  EXPECT_EQ(studies, want);
}

// The host runtime loads the plug-in from a folder of its own; a qelcore_64.dll planted in the
// working folder, the DLL search folder and PATH must not be the one it binds.
TEST(PluginDll, BindsQelcoreFromItsOwnFolder) {
  const fs::path root = qelwin::scratchFolder("plugin");
  const fs::path own = root / "custom studies";
  const fs::path planted = root / "planted";
  fs::create_directories(own);
  fs::create_directories(planted);
  fs::copy_file(qelwin::binFolder() / "QEL_Sierra_64.dll", own / "QEL_Sierra_64.dll");
  fs::copy_file(qelwin::binFolder() / "qelcore_64.dll", own / "qelcore_64.dll");
  // A loadable DLL by the library's name, without its exports.
  fs::copy_file(qelwin::binFolder() / "QEL_Sierra_64.dll", planted / "qelcore_64.dll");

  wchar_t oldDir[MAX_PATH * 4];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, oldDir), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(planted.wstring().c_str()));
  ASSERT_TRUE(SetDllDirectoryW(planted.wstring().c_str()));
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  _putenv_s("PATH", (planted.string() + ";" + oldPath).c_str());

  {
    std::string error;
    auto plugin = Plugin::load((own / "QEL_Sierra_64.dll").string(), error);
    ASSERT_TRUE(plugin) << error;
    BarSeries series = readBarsCsv(qeltest::dataFile("spx_daily.csv"));
    Chart chart(series.symbol);
    chart.setBars(series.bars);
    StudyInstance* study = chart.addStudy(plugin, "scsf_QELSetup", error);
    ASSERT_TRUE(study) << error;
    chart.calculateAll();
    EXPECT_GT(study->persistentInt(1), 0) << "no engine: the plug-in bound no working qelcore";
    EXPECT_NE(GetModuleHandleW((own / "qelcore_64.dll").wstring().c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW((planted / "qelcore_64.dll").wstring().c_str()), nullptr);
  }

  _putenv_s("PATH", oldPath.c_str());
  SetDllDirectoryW(nullptr);
  SetCurrentDirectoryW(oldDir);
}

TEST(ProcessHeap, BlocksComeZeroedFromTheProcessHeap) {
  const size_t bytes = 1000 * 57 * sizeof(double);
  auto* p = static_cast<unsigned char*>(qelplat::heapAlloc(bytes));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(HeapSize(GetProcessHeap(), 0, p), bytes);
  size_t nonZero = 0;
  for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  qelplat::heapFree(p);
  qelplat::heapFree(nullptr);
}

// The PE reader takes any bytes: cut short or scrambled, a DLL gives false or a list, never a
// read outside the bytes.
TEST(PeExports, TruncatedAndScrambledImagesAreRefusedCleanly) {
  std::ifstream in(qelwin::binFolder() / "qelcore_64.dll", std::ios::binary);
  const std::vector<unsigned char> dll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(dll.size(), 4096u);
  std::vector<std::string> names;
  ASSERT_TRUE(qelplat::exportedFunctionsOfImage(dll.data(), dll.size(), names));
  EXPECT_EQ(names.size(), 51u);
  int refused = 0;
  for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(300), size_t(1024), dll.size() / 2}) {
    // A copy of exactly `cut` bytes, so a read past the end is one past a heap block.
    std::vector<unsigned char> part(dll.begin(), dll.begin() + std::ptrdiff_t(cut));
    refused += !qelplat::exportedFunctionsOfImage(part.data(), part.size(), names);
  }
  EXPECT_GE(refused, 6);
  uint64_t seed = 88172645463325252ull;
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> bad = dll;
    for (int k = 0; k < 16; ++k) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      // Scramble the headers and the export directory's neighbourhood most of all.
      const size_t at = (k % 2 == 0) ? seed % 1024 : seed % bad.size();
      bad[at] = static_cast<unsigned char>(seed >> 32);
    }
    qelplat::exportedFunctionsOfImage(bad.data(), bad.size(), names);
  }
  EXPECT_FALSE(qelplat::exportedFunctions((qelwin::binFolder() / "no such file.dll").string(), names));
}
