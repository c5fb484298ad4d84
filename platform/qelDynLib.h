#pragma once
// Run-time library loading: open by file name, look up a symbol. Libraries are never closed,
// so a pointer taken from one stays valid for the life of the process.
#include <string>
#include <vector>

namespace qelplat {

using LibHandle = void*;

// Opens the library at `path` (a full path, or a bare file name for the loader's search).
// Returns nullptr when it cannot be opened.
LibHandle openLibrary(const std::string& path);

// Address of `name` in `lib`, or nullptr.
void* findSymbol(LibHandle lib, const char* name);

// The full path of the loaded module that contains `address` (empty when unknown).
std::string modulePathOf(const void* address);

// Names of the functions the library file at `path` exports (empty when it cannot be read or
// the platform offers no listing).
std::vector<std::string> exportedFunctions(const std::string& path);

// The folder part of a path, with its trailing separator ("" when there is none).
std::string folderOf(const std::string& path);

}  // namespace qelplat
