// Loading a study plug-in: the list of studies comes from the library the loader opened, a
// library whose export table is malformed is not a plug-in, and a load failure says why.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/runtime/qelHost.h"

namespace fs = std::filesystem;
using qelhost::Plugin;

namespace {

const std::string kTestPlugin = std::string(QEL_BIN_DIR) + "/libqeltestplugin.so";

fs::path scratch(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("qel-plugin-" + std::to_string(getpid()) + "-" + name);
  fs::create_directories(d);
  return d;
}

TEST(PluginLoad, AMalformedExportTableIsNotAStudyPlugin) {
  std::ifstream in(kTestPlugin, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(f.size(), sizeof(Elf64_Ehdr));
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(f.data());
  auto* sh = reinterpret_cast<Elf64_Shdr*>(f.data() + eh->e_shoff);
  bool patched = false;
  for (int k = 0; k < eh->e_shnum; ++k)
    if (sh[k].sh_type == SHT_DYNSYM) sh[k].sh_offset = ~uint64_t{0} - 16, patched = true;  // wraps
  ASSERT_TRUE(patched);
  // The loader reads program headers, not section headers: this library still loads.
  const fs::path dir = scratch("crafted");
  const fs::path lib = dir / "libcrafted.so";
  std::ofstream(lib, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
  std::string error;
  EXPECT_FALSE(Plugin::load(lib.string(), error));
  EXPECT_NE(error.find("not a study plug-in"), std::string::npos) << error;
  fs::remove_all(dir);
}

TEST(PluginLoad, ALoadFailureSaysWhy) {
  std::string error;
  EXPECT_FALSE(Plugin::load("/nonexistent/libplugin.so", error));
  EXPECT_NE(error.find("cannot load the plug-in /nonexistent/libplugin.so: "), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A bare file name is found through the loader's search path; the studies must be those of the
// library found there, not of a file of that name in the current folder (here there is none).
TEST(PluginLoad, ABareNameListsTheStudiesOfTheLibraryLoaded) {
  const fs::path dir = scratch("bare");
  const std::string cmd = "cd " + dir.string() + " && LD_LIBRARY_PATH=" + QEL_BIN_DIR + " " +
                          QEL_BIN_DIR + "/qelvane studies --plugin libqeltestplugin.so 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("scsf_RecorderSetup"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(QEL_BIN_DIR) + "/libqeltestplugin.so"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
