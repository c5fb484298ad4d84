/*
 * Names a temporary file in the target's own directory, so that finished output can take the
 * target's place with a single rename, and deletes that file if no commit succeeded.
 */
#include "qelAtomicFile.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qelhost {

namespace fs = std::filesystem;

AtomicFile::AtomicFile(std::string target) : _target(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  const fs::path t(_target);
  // Keep the extension: writers choose their format from it.
  std::string name(1, '.');
  // For out/a.png this gives out/.a.part812-0.png: the process id separates runs, the counter
  // separates files within one run.
  name += t.stem().string();
  name += ".part";
  name += std::to_string(getpid());
  name += '-';
  name += std::to_string(counter++);
  name += t.extension().string();
  _temp = (t.parent_path() / name).string();
}

AtomicFile::~AtomicFile() {
  if (!_done) {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    fs::remove(_temp, ec);
  }
}

bool AtomicFile::commit(std::string& error) {
  std::error_code ec;
  fs::rename(_temp, _target, ec);
  if (ec) {
    error = "cannot write " + _target + ": " + ec.message();
    return false;
  }
  _done = true;
  return true;
}

}  // namespace qelhost
