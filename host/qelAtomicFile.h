#pragma once
// Output files are written under a temporary name beside the target and renamed over it only
// once complete, so a failed run never leaves a partial file that looks finished.
#include <string>

namespace qelhost {

class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& tempPath() const { return _temp; }
  // Renames the temporary file over the target; on failure says why in `error`.
  bool commit(std::string& error);

 private:
  std::string _target;
  std::string _temp;
  bool _done = false;
};

}  // namespace qelhost
