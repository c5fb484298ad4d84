#pragma once
// Output files are written under a temporary name beside the target and renamed over it only
// once complete, so a failed run never leaves a partial file that looks finished. The temporary
// file gets a random name and is created exclusively (never through a link someone planted);
// every byte goes through the descriptor that created it, never through its name again, so
// whoever may delete files in the output folder cannot redirect the writing by swapping the
// name for a link. It is removed on every error path and when the program is stopped by SIGINT
// or SIGTERM.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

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
  // The temporary file's name, for messages: writers go through write() or stream().
  const std::string& tempPath() const { return _temp; }

  // Appends bytes to the temporary file; false once a write failed (commit then says why).
  bool write(const void* data, std::size_t size);
  // A buffered text stream over the same descriptor.
  std::ostream& stream();
  // "cannot write TARGET: REASON" once a write failed, else empty.
  std::string writeError() const;

  // Flushes the stream, syncs the file to disk and renames it over the target, which keeps the
  // mode an existing target had. Refused when the name no longer is the file written (it was
  // swapped). On failure says why in `error` and removes the temporary file.
  bool commit(std::string& error);

 private:
  void discard();
  bool fail(std::string& error, const std::string& reason);

  std::string _target;
  std::string _temp;
  std::string _tempName;    // within the folder
  std::string _targetName;  // within the folder
  std::string _error;
  int _fd = -1;
  int _dir = -1;   // the target's folder, held open so that both names stay in it
  int _slot = -1;  // in the table the signal handler cleans up
  int _writeErrno = 0;
  bool _writeFailed = false;
  bool _done = false;
  std::unique_ptr<std::streambuf> _buf;
  std::unique_ptr<std::ostream> _stream;
};

// Empty, or "cannot write OUTPUT: it is the input file INPUT" when `output` names one of
// `inputs`: the same file (device and inode, through any link) or the same path once resolved.
// Checked before anything is written, so that no command replaces what it reads.
std::string outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace qelhost
