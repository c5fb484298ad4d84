/*
 * Loads shared libraries, finds symbols in them, and lists a library's functions from its file
 * bytes without loading it. The loader calls have a Windows and a POSIX branch, chosen at compile
 * time; the listing is done only in the second. There exportedFunctions reads the whole file into
 * memory and hands it to exportedFunctionsOfImage, which checks table ranges with inside before
 * following them.
 */
#include "platform/qelDynLib.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qelplat {

#if defined(_WIN32)
LibHandle openLibrary(const std::string& path, std::string* error) {
  std::wstring w(path.begin(), path.end());
  HMODULE h = LoadLibraryW(w.c_str());
  if (h == nullptr && error != nullptr) *error = "error " + std::to_string(GetLastError());
  return reinterpret_cast<LibHandle>(h);
}
void* findSymbol(LibHandle lib, const char* name) {
  return lib ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}
std::string modulePathOf(const void* address) {
  HMODULE mod = nullptr;
  // The refcount flag makes this a plain query: no reference is taken, so there is none to
  // release.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &mod))
    return {};
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(mod, buf, MAX_PATH);
  return std::string(buf, n);
}
bool isLoaded(const std::string& path) {
  std::wstring w(path.begin(), path.end());
  return GetModuleHandleW(w.c_str()) != nullptr;
}
#else
LibHandle openLibrary(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error != nullptr) *error = "no file name";
    return nullptr;
  }
  // Clears a message left by an earlier loader call, so the text read below belongs to this open.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols out of later libraries' lookups.
  LibHandle h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown reason";
  }
  return h;
}
void* findSymbol(LibHandle lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
std::string modulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}
bool isLoaded(const std::string& path) {
  if (path.empty()) return false;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);  // drops only the reference RTLD_NOLOAD took
  return true;
}
#endif

namespace {
// [offset, offset + length) lies inside a file of `size` bytes, without overflow.
bool inside(uint64_t offset, uint64_t length, size_t size) {
  // Subtracting after the first test cannot wrap, while offset + length could. With size 100,
  // offset 90 and length 20, 20 <= 10 fails.
  return offset <= size && length <= size - offset;
}
}  // namespace

// Reads the ELF file's dynamic symbol table: defined, global or weak, function symbols.
bool exportedFunctionsOfImage(const unsigned char* data, size_t size, std::vector<std::string>& names) {
  names.clear();
#if defined(_WIN32)
  (void)data;
  (void)size;
  return false;
#else
  if (data == nullptr || size < sizeof(Elf64_Ehdr) || std::memcmp(data, ELFMAG, SELFMAG) != 0 ||
      data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB)
    return false;
  Elf64_Ehdr eh;
  // Copied out because the bytes may not be aligned for the struct.
  std::memcpy(&eh, data, sizeof eh);
  if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !inside(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr), size))
    return false;
  // The index needs its own check because sh_link comes from the file; the table's range was
  // checked above.
  auto section = [&](uint64_t k, Elf64_Shdr& sh) {
    if (k >= eh.e_shnum) return false;
    std::memcpy(&sh, data + eh.e_shoff + k * sizeof(Elf64_Shdr), sizeof sh);
    return true;
  };
  bool found = false;
  for (uint64_t k = 0; k < eh.e_shnum; ++k) {
    Elf64_Shdr sh, strh;
    if (!section(k, sh) || sh.sh_type != SHT_DYNSYM) continue;
    // A file has one dynamic symbol table; a second, perhaps over the same bytes, would list
    // every name again for each header.
    if (found || !section(sh.sh_link, strh) || strh.sh_type != SHT_STRTAB || !inside(sh.sh_offset, sh.sh_size, size) ||
        !inside(strh.sh_offset, strh.sh_size, size)) {
      names.clear();  // a malformed table after a good one: the file as a whole is refused
      return false;
    }
    found = true;
    const unsigned char* syms = data + sh.sh_offset;
    const char* strs = reinterpret_cast<const char*>(data + strh.sh_offset);
    // The subtraction never wraps, as off advances only past an entry that fitted. With 24-byte
    // entries and 60 bytes, entries at 0 and 24 are read and the last 12 bytes ignored.
    for (uint64_t off = 0; sh.sh_size - off >= sizeof(Elf64_Sym); off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, syms + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
          (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name >= strh.sh_size)
        continue;
      const char* s = strs + sym.st_name;
      // The length is capped at the end of the string table, so a name without a terminator stops
      // there.
      names.emplace_back(s, strnlen(s, static_cast<size_t>(strh.sh_size - sym.st_name)));
    }
  }
  // False without a dynamic symbol table; a table with no matching function gives true and an
  // empty list.
  return found;
#endif
}

bool exportedFunctions(const std::string& path, std::vector<std::string>& names) {
  names.clear();
#if defined(_WIN32)
  (void)path;
  return true;
#else
  // A library larger than this is no plug-in of ours; refusing it keeps a hostile file from
  // filling memory.
  constexpr off_t kMaxLibraryBytes = off_t{1} << 30;
  // O_NONBLOCK keeps the open from waiting on a pipe with no writer; the regular-file test then
  // rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxLibraryBytes;
  std::vector<unsigned char> file;
  if (ok) {
    file.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats; an error or early end leaves got
    // short and the file is refused.
    while (got < file.size()) {
      const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == file.size();
  }
  ::close(fd);
  return ok && exportedFunctionsOfImage(file.data(), file.size(), names);
#endif
}

std::string folderOf(const std::string& path) {
  // Either separator counts: "plug/a.so" gives "plug/".
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace qelplat
