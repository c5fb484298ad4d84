// The export list read from a library file: the real library, and copies whose headers were
// tampered with so that an offset plus a size wraps around or points past the end. Each must be
// refused without reading outside the file (AddressSanitizer runs these in CI).
#include <gtest/gtest.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/qelDynLib.h"

namespace {

std::vector<unsigned char> coreImage() {
  std::ifstream in(std::string(QEL_BIN_DIR) + "/libqelcore_64.so", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Headers {
  Elf64_Ehdr* eh;
  Elf64_Shdr* dynsym;
  Elf64_Shdr* dynstr;
};

Headers headersOf(std::vector<unsigned char>& f) {
  Headers h{reinterpret_cast<Elf64_Ehdr*>(f.data()), nullptr, nullptr};
  auto* sh = reinterpret_cast<Elf64_Shdr*>(f.data() + h.eh->e_shoff);
  for (int k = 0; k < h.eh->e_shnum; ++k)
    if (sh[k].sh_type == SHT_DYNSYM) h.dynsym = &sh[k], h.dynstr = &sh[sh[k].sh_link];
  return h;
}

TEST(ExportList, ReadsTheLibrarysFunctions) {
  auto f = coreImage();
  ASSERT_GT(f.size(), sizeof(Elf64_Ehdr));
  std::vector<std::string> names;
  ASSERT_TRUE(qelplat::exportedFunctionsOfImage(f.data(), f.size(), names));
  for (const char* want : {"initEngine", "requestPatternJSON", "getDornBullBearState"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  std::vector<std::string> fromFile;
  ASSERT_TRUE(qelplat::exportedFunctions(std::string(QEL_BIN_DIR) + "/libqelcore_64.so", fromFile));
  EXPECT_EQ(fromFile, names);
}

TEST(ExportList, TamperedHeadersAreRefusedWithoutReadingOutside) {
  const auto good = coreImage();
  ASSERT_TRUE(headersOf(const_cast<std::vector<unsigned char>&>(good)).dynsym != nullptr);
  const struct {
    const char* what;
    std::function<void(Headers&)> tamper;
  } cases[] = {
      {"symbol table offset wraps", [](Headers& h) { h.dynsym->sh_offset = ~uint64_t{0} - 16; }},
      {"symbol table size wraps", [](Headers& h) { h.dynsym->sh_size = ~uint64_t{0} - 8; }},
      {"string table offset wraps", [](Headers& h) { h.dynstr->sh_offset = ~uint64_t{0} - 4; }},
      {"string table past the end", [](Headers& h) { h.dynstr->sh_size = ~uint64_t{0} / 2; }},
      {"section headers offset wraps", [](Headers& h) { h.eh->e_shoff = ~uint64_t{0} - 64; }},
      {"more section headers than the file holds", [](Headers& h) { h.eh->e_shnum = 0xFFFF; }},
      {"odd section header size", [](Headers& h) { h.eh->e_shentsize = 1; }},
      {"string table link out of range", [](Headers& h) { h.dynsym->sh_link = 0xFFFFFFFF; }},
      // Each more header over the same table would list every name once more.
      {"a second symbol table over the same bytes",
       [](Headers& h) {
         unsigned char* file = reinterpret_cast<unsigned char*>(h.eh);
         reinterpret_cast<Elf64_Shdr*>(file + h.eh->e_shoff)[0] = *h.dynsym;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> f = good;
    Headers h = headersOf(f);
    c.tamper(h);
    // Exactly the file's bytes on the heap, so that any read past them is caught.
    std::vector<unsigned char> exact(f.begin(), f.end());
    std::vector<std::string> names;
    EXPECT_FALSE(qelplat::exportedFunctionsOfImage(exact.data(), exact.size(), names));
    EXPECT_TRUE(names.empty());
  }
  for (size_t cut : {size_t{0}, size_t{10}, sizeof(Elf64_Ehdr), good.size() / 2}) {
    std::vector<unsigned char> f(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<std::string> names;
    EXPECT_FALSE(qelplat::exportedFunctionsOfImage(f.data(), f.size(), names)) << cut;
  }
}

TEST(ExportList, NamesStayInsideTheStringTable) {
  auto f = coreImage();
  Headers h = headersOf(f);
  // Every symbol names the last byte of the string table, which is no longer a NUL.
  auto* syms = reinterpret_cast<Elf64_Sym*>(f.data() + h.dynsym->sh_offset);
  for (size_t k = 0; k < h.dynsym->sh_size / sizeof(Elf64_Sym); ++k)
    syms[k].st_name = static_cast<uint32_t>(h.dynstr->sh_size - 1);
  f[h.dynstr->sh_offset + h.dynstr->sh_size - 1] = 'x';
  std::vector<std::string> names;
  ASSERT_TRUE(qelplat::exportedFunctionsOfImage(f.data(), f.size(), names));
  for (const auto& n : names) EXPECT_EQ(n, "x");
}

}  // namespace
