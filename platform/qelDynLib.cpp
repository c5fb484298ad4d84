#include "qelDynLib.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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

std::string folderOf(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace qelplat
