// Library loading on Windows: LoadLibraryW / GetProcAddress, and the export table of a DLL file.
// Paths are UTF-8 on our side and UTF-16 on the system's.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/qelDynLib.h"

namespace qelplat {

namespace {

// A malformed sequence fails the whole conversion, so an empty result for a non-empty input means
// bad UTF-8; openLibrary builds its message on that. The first call counts and the second fills.
// The length is passed explicitly, so n includes no terminator.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w, std::size_t len) {
  if (len == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, int(len), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

LibHandle openLibrary(const std::string& path, std::string* error) {
  const std::wstring w = widen(path);
  if (w.empty()) {
    if (error != nullptr) *error = path.empty() ? "no file name" : "the file name is not UTF-8";
    return nullptr;
  }
  // No "cannot find the DLL" dialog boxes inside a host; a failure is just a null handle.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryW(w.c_str());
  // Read right after the load, before SetErrorMode or FormatMessageW can replace the thread's
  // error code. The error mode belongs to the whole process, so the old one goes back whether or
  // not the load worked.
  const DWORD why = GetLastError();
  SetErrorMode(old);
  if (h == nullptr && error != nullptr) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address through this argument, hence the cast;
    // LocalFree returns it. When no text exists for the code, n is 0 and the message is just
    // "error 126", for example.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, why, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string msg = n > 0 ? narrow(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    *error = "error " + std::to_string(why) + (msg.empty() ? "" : ": " + msg);
  }
  return reinterpret_cast<LibHandle>(h);
}

void* findSymbol(LibHandle lib, const char* name) {
  if (!lib || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

// The address may be any one inside a loaded module. The module's reference count is left alone,
// so there is no handle to release.
std::string modulePathOf(const void* address) {
  HMODULE mod = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &mod))
    return {};
  // The name is cut short without an error code change on old systems: grow until it fits.
  std::wstring buf(MAX_PATH, L'\0');
  // Tries 260, 1040, 4160, 16640, 66560 and 266240 characters. A result as long as the buffer
  // means the name was cut, so only a shorter one is accepted.
  for (int i = 0; i < 6; ++i) {
    const DWORD n = GetModuleFileNameW(mod, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return {};
}

// Takes no reference, so the answer holds only for the moment of the call: another thread may
// unload the library right after.
bool isLoaded(const std::string& path) {
  const std::wstring w = widen(path);
  return !w.empty() && GetModuleHandleW(w.c_str()) != nullptr;
}

// Reads the PE image's export directory: the named exports that are code, not forwarders.
bool exportedFunctionsOfImage(const unsigned char* data, size_t size, std::vector<std::string>& names) {
  names.clear();
  if (data == nullptr) return false;
  // Copies a value out of the image if it lies wholly inside. Comparing with size - off avoids a
  // sum that could wrap, and memcpy copes with headers at unaligned offsets.
  auto read = [&](std::size_t off, auto& out) {
    if (off > size || sizeof out > size - off) return false;
    std::memcpy(&out, data + off, sizeof out);
    return true;
  };
  IMAGE_DOS_HEADER dos;
  if (!read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
  IMAGE_NT_HEADERS64 nt;
  // The magic number turns away 32-bit images, whose optional header has another layout.
  if (!read(std::size_t(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return false;
  // Directory entries past this count are not present in the image. That is a valid image without
  // exports, so the answer is true with an empty list.
  if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return true;
  const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0 || dir.Size == 0) return true;  // exports nothing
  // The section table follows the optional header, whose length the file states itself, so sizeof
  // the structure would not do here.
  const std::size_t sections = std::size_t(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
  // File offset of a relative virtual address, or SIZE_MAX when no section holds it.
  auto offsetOf = [&](std::uint32_t rva) -> std::size_t {
    for (unsigned k = 0; k < nt.FileHeader.NumberOfSections; ++k) {
      IMAGE_SECTION_HEADER sh;
      if (!read(sections + k * sizeof sh, sh)) break;
      // With a section at address 0x1000 whose data starts at file offset 0x400, address 0x1010
      // maps to 0x410.
      const std::uint32_t span = std::max(sh.Misc.VirtualSize, sh.SizeOfRawData);
      if (rva >= sh.VirtualAddress && rva - sh.VirtualAddress < span)
        return std::size_t(sh.PointerToRawData) + (rva - sh.VirtualAddress);
    }
    return SIZE_MAX;
  };
  IMAGE_EXPORT_DIRECTORY ed;
  if (!read(offsetOf(dir.VirtualAddress), ed)) return false;
  // Bounds the loop below. Name ordinals are 16 bits wide, so a name cannot reach past 65536
  // functions anyway.
  if (ed.NumberOfNames > 65536 || ed.NumberOfFunctions > 65536) return false;
  const std::size_t nameTable = offsetOf(ed.AddressOfNames);
  const std::size_t ordTable = offsetOf(ed.AddressOfNameOrdinals);
  const std::size_t funcTable = offsetOf(ed.AddressOfFunctions);
  for (std::uint32_t i = 0; i < ed.NumberOfNames; ++i) {
    std::uint32_t nameRva = 0, funcRva = 0;
    std::uint16_t ord = 0;
    // SIZE_MAX has to be caught before the addition: adding 4 to it would wrap round to 3 and pass
    // the range check in read.
    if (nameTable == SIZE_MAX || !read(nameTable + 4 * std::size_t(i), nameRva)) return false;
    if (ordTable == SIZE_MAX || !read(ordTable + 2 * std::size_t(i), ord)) return false;
    // Entry i of the ordinal table belongs to name i and is a direct index into the function
    // table. A false return from here on can leave earlier names in the list.
    if (ord >= ed.NumberOfFunctions || funcTable == SIZE_MAX ||
        !read(funcTable + 4 * std::size_t(ord), funcRva))
      return false;
    // An address inside the export directory names a forwarder, not code of this file.
    if (funcRva >= dir.VirtualAddress && funcRva - dir.VirtualAddress < dir.Size) continue;
    const std::size_t at = offsetOf(nameRva);
    // Also catches SIZE_MAX from an address in no section. strnlen then ends a name without a
    // terminator at the end of the image.
    if (at >= size) return false;
    const char* s = reinterpret_cast<const char*>(data) + at;
    names.emplace_back(s, strnlen(s, size - at));
  }
  return true;
}

bool exportedFunctions(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  // A library larger than this is no plug-in of ours; refusing it keeps a hostile file from
  // filling memory.
  constexpr std::uintmax_t kMaxLibraryBytes = std::uintmax_t{1} << 30;
  const std::wstring w = widen(path);
  if (w.empty()) return false;
  std::error_code ec;
  const std::filesystem::path p(w);
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  // The size is checked before the buffer is allocated, and a short read below counts as failure,
  // so the parser gets the whole file or is not called.
  const std::uintmax_t bytes = std::filesystem::file_size(p, ec);
  if (ec || bytes > kMaxLibraryBytes) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> file(static_cast<std::size_t>(bytes));
  if (!in.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()))) return false;
  return exportedFunctionsOfImage(file.data(), file.size(), names);
}

// Keeps the separator, so a file name can be appended directly: "C:\lib\a.dll" gives "C:\lib\",
// and a bare "a.dll" gives an empty string.
std::string folderOf(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace qelplat
