#include "qelDynLib.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#endif

namespace qelplat {

#if defined(_WIN32)
LibHandle openLibrary(const std::string& path) {
  std::wstring w(path.begin(), path.end());
  return reinterpret_cast<LibHandle>(LoadLibraryW(w.c_str()));
}
void* findSymbol(LibHandle lib, const char* name) {
  return lib ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}
std::string modulePathOf(const void* address) {
  HMODULE mod = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &mod))
    return {};
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(mod, buf, MAX_PATH);
  return std::string(buf, n);
}
#else
LibHandle openLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* findSymbol(LibHandle lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
std::string modulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}
#endif

#if defined(_WIN32)
std::vector<std::string> exportedFunctions(const std::string&) { return {}; }
#else
// Reads the ELF file's dynamic symbol table: defined, global or weak, function symbols.
std::vector<std::string> exportedFunctions(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  if (!in) return names;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64)
    return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  auto section = [&](size_t k, Elf64_Shdr& sh) {
    const size_t off = eh.e_shoff + k * sizeof(Elf64_Shdr);
    if (k >= eh.e_shnum || off + sizeof sh > file.size()) return false;
    std::memcpy(&sh, file.data() + off, sizeof sh);
    return true;
  };
  for (size_t k = 0; k < eh.e_shnum; ++k) {
    Elf64_Shdr sh, strh;
    if (!section(k, sh) || sh.sh_type != SHT_DYNSYM || !section(sh.sh_link, strh)) continue;
    if (sh.sh_offset + sh.sh_size > file.size() || strh.sh_offset + strh.sh_size > file.size())
      continue;
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
          (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name >= strh.sh_size)
        continue;
      const char* s = file.data() + strh.sh_offset + sym.st_name;
      names.emplace_back(s, strnlen(s, strh.sh_size - sym.st_name));
    }
  }
  return names;
}
#endif

std::string folderOf(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace qelplat
