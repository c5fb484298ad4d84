#pragma once
// Run-time library loading: open by file name, look up a symbol. Libraries are never closed,
// so a pointer taken from one stays valid for the life of the process.
#include <cstddef>
#include <string>
#include <vector>

namespace qelplat {

using LibHandle = void*;

// Opens the library at `path` (a full path, or a bare file name for the loader's search).
// Returns nullptr when it cannot be opened; `error`, when given, then gets the loader's reason.
LibHandle openLibrary(const std::string& path, std::string* error = nullptr);

// Address of `name` in `lib`, or nullptr.
void* findSymbol(LibHandle lib, const char* name);

// The full path of the loaded module that contains `address` (empty when unknown).
std::string modulePathOf(const void* address);

// True when the library at this full path is loaded in the process (nothing is loaded).
bool isLoaded(const std::string& path);

// Names of the functions the library file at `path` exports. False when the file cannot be
// read or its export table is malformed; true with an empty list where the platform offers
// no listing.
bool exportedFunctions(const std::string& path, std::vector<std::string>& names);

// The same from the bytes of an ELF file already in memory (any bytes: every offset and size
// in the file is checked before it is used).
bool exportedFunctionsOfImage(const unsigned char* data, size_t size, std::vector<std::string>& names);

// The folder part of a path, with its trailing separator ("" when there is none).
std::string folderOf(const std::string& path);

}  // namespace qelplat
