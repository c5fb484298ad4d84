#pragma once
// Output files are written under a temporary name beside the target and renamed over it only
// once complete, so a failed run never leaves a partial file that looks finished. The temporary
// file gets a random name and is created exclusively (never through a link someone planted);
// it is removed on every error path and when the program is stopped by SIGINT or SIGTERM.
#include <string>

namespace qelhost {

class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False when the temporary file could not be created; error() says why.
  bool ok() const { return _fd >= 0; }
  const std::string& error() const { return _error; }
  // The created (empty) temporary file; writers open it by this name.
  const std::string& tempPath() const { return _temp; }
  // Renames the temporary file over the target, which keeps the mode an existing target had;
  // on failure says why in `error` and removes the temporary file.
  bool commit(std::string& error);

 private:
  void discard();

  std::string _target;
  std::string _temp;
  std::string _error;
  int _fd = -1;
  int _slot = -1;  // in the table the signal handler cleans up
  bool _done = false;
};

}  // namespace qelhost
