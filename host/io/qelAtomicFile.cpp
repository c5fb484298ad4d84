#include "host/io/qelAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>
#include <system_error>


#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qelhost {

namespace fs = std::filesystem;

namespace {

// Temporary files the signal handler removes. Fixed storage: the handler may not allocate or
// lock. A slot is 0 free, 1 being filled or emptied, 2 live.
constexpr int kSlots = 32;
constexpr size_t kSlotPath = 4096;
struct Slot {
  std::atomic<int> state{0};
  char path[kSlotPath];
};
std::array<Slot, kSlots> gSlots;

#if !defined(_WIN32)
extern "C" void removeTempsAndStop(int sig) {
  for (Slot& s : gSlots)
    if (s.state.load() == 2) ::unlink(s.path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void installSignalHandlers() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // Leave alone a signal someone else handles or ignores.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTempsAndStop;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}
#endif

int claimSlot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = 0;
    if (gSlots[k].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(gSlots[k].path, path.c_str(), path.size() + 1);
      gSlots[k].state.store(2);
      return k;
    }
  }
  return -1;  // more open outputs than slots: such a file is only not cleaned up on a signal
}

void releaseSlot(int k) {
  if (k >= 0) gSlots[k].state.store(0);
}

std::string randomName() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }()};
  std::string s(12, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// The system's reason in lower case, as other messages give it.
std::string reasonOf(int err) {
  std::string r = std::strerror(err);
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

// Text written to the descriptor in blocks; a failed write shows in the stream's state.
class DescriptorBuf final : public std::streambuf {
 public:
  explicit DescriptorBuf(AtomicFile& file) : _file(file) { setp(_block, _block + sizeof _block); }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    setp(_block, _block + sizeof _block);
    return n == 0 || _file.write(_block, n);
  }

  AtomicFile& _file;
  char _block[1 << 16];
};

}  // namespace

AtomicFile::AtomicFile(std::string target) : _target(std::move(target)) {
#if !defined(_WIN32)
  installSignalHandlers();
#endif
  const fs::path t(_target);
  const fs::path folder = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  _targetName = t.filename().string();
  struct stat st {};
#if defined(_WIN32)
  const bool existed = ::stat(_target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#else
  // Both names are looked up in the folder opened here, whatever its path names later.
  _dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (_dir < 0) {
    _error = "cannot write " + _target + ": " + std::strerror(errno);
    return;
  }
  const bool existed = ::fstatat(_dir, _targetName.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Keep the extension: writers choose their format from it.
    const std::string name = "." + t.stem().string() + "." + randomName() + t.extension().string();
    const std::string temp = (folder / name).string();
#if defined(_WIN32)
    (void)existed;
    _fd = ::_open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // A new output gets 0666 less the umask; a replaced one its old mode, set below.
    _fd = ::openat(_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   existed ? 0600 : 0666);
#endif
    if (_fd >= 0) {
      _temp = temp;
      _tempName = name;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (_fd < 0) {
    _error = "cannot write " + _target + ": " + std::strerror(errno);
    return;
  }
  _slot = claimSlot(_temp);
#if !defined(_WIN32)
  if (existed) ::fchmod(_fd, st.st_mode & 07777);
#endif
}

AtomicFile::~AtomicFile() {
  _stream.reset();  // nothing more is written once the file is abandoned
  _buf.reset();
  if (!_done) discard();
#if defined(_WIN32)
  if (_fd >= 0) ::_close(_fd);
#else
  if (_fd >= 0) ::close(_fd);
  if (_dir >= 0) ::close(_dir);
#endif
}

bool AtomicFile::write(const void* data, std::size_t size) {
  if (_fd < 0 || _writeFailed) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
#if defined(_WIN32)
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int n = ::_write(_fd, p, chunk);
#else
    const ssize_t n = ::write(_fd, p, std::min<std::size_t>(size, std::size_t(1) << 30));
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      _writeErrno = n < 0 ? errno : ENOSPC;
      _writeFailed = true;
      errno = _writeErrno;  // for a stream's reader of errno
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::ostream& AtomicFile::stream() {
  if (!_stream) {
    _buf = std::make_unique<DescriptorBuf>(*this);
    _stream = std::make_unique<std::ostream>(_buf.get());
    if (_fd < 0) _stream->setstate(std::ios::badbit);
  }
  return *_stream;
}

std::string AtomicFile::writeError() const {
  return _writeFailed ? "cannot write " + _target + ": " + reasonOf(_writeErrno) : std::string();
}

void AtomicFile::discard() {
  if (_temp.empty()) return;
#if defined(_WIN32)
  std::error_code ec;
  fs::remove(_temp, ec);
#else
  ::unlinkat(_dir, _tempName.c_str(), 0);  // a name, never what a link there points at
#endif
  releaseSlot(_slot);
  _slot = -1;
}

bool AtomicFile::fail(std::string& error, const std::string& reason) {
  error = "cannot write " + _target + ": " + reason;
  discard();
  _done = true;
  return false;
}

bool AtomicFile::commit(std::string& error) {
  if (_fd < 0) {
    error = _error;
    return false;
  }
  if (_stream) _stream->flush();
  if (_writeFailed) {
    error = writeError();
    discard();
    _done = true;
    return false;
  }
#if defined(_WIN32)
  // Windows renames no file that is still open.
  const int closed = ::_close(_fd);
  _fd = -1;
  if (closed != 0) return fail(error, std::strerror(errno));
  std::error_code ec;
  fs::rename(_temp, _target, ec);
  if (ec) return fail(error, ec.message());
#else
  if (::fsync(_fd) != 0 && errno != EINVAL) return fail(error, reasonOf(errno));
  // The name must still be the file written: renamed otherwise, a link someone put in its place
  // would become the target.
  struct stat mine {}, named {};
  if (::fstat(_fd, &mine) != 0 || ::fstatat(_dir, _tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    releaseSlot(_slot);  // the name is someone else's now: left alone
    _slot = -1;
    _done = true;
    error = "cannot write " + _target + ": its temporary file " + _temp + " was replaced while it was written";
    return false;
  }
  const int closed = ::close(_fd);
  _fd = -1;
  if (closed != 0 && errno != EINTR) return fail(error, reasonOf(errno));
  if (::renameat(_dir, _tempName.c_str(), _dir, _targetName.c_str()) != 0)
    return fail(error, reasonOf(errno));
#endif
  releaseSlot(_slot);
  _slot = -1;
  _done = true;
  return true;
}

std::string outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  std::error_code outError;
  const fs::path outResolved = fs::weakly_canonical(output, outError);
  for (const std::string& input : inputs) {
    std::error_code ec;
    bool same = fs::equivalent(output, input, ec) && !ec;
    if (!same && !outError) {
      const fs::path inResolved = fs::weakly_canonical(input, ec);
      same = !ec && inResolved == outResolved;
    }
    if (same) return "cannot write " + output + ": it is the input file " + input;
  }
  return {};
}

}  // namespace qelhost
