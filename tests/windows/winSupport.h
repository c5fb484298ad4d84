#pragma once
// What the Windows tests share: the folder of the build's binaries, found from the test's own
// module (the tests sit beside the DLLs), and wide paths.
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/qelDynLib.h"

namespace qelwin {

inline std::filesystem::path binFolder() {
  static const int self = 0;
  return std::filesystem::path(qelplat::folderOf(qelplat::modulePathOf(&self)));
}

inline std::filesystem::path scratchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() /
                 ("qel_" + name + "_" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

}  // namespace qelwin
