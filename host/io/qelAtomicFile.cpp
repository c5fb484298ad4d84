#include "host/io/qelAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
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

}  // namespace

AtomicFile::AtomicFile(std::string target) : _target(std::move(target)) {
#if !defined(_WIN32)
  installSignalHandlers();
#endif
  const fs::path t(_target);
  const fs::path folder = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  struct stat st {};
  const bool existed = ::stat(_target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Keep the extension: writers choose their format from it.
    const std::string name = "." + t.stem().string() + "." + randomName() + t.extension().string();
    const std::string temp = (folder / name).string();
#if defined(_WIN32)
    (void)existed;
    _fd = ::_open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // A new output gets 0666 less the umask; a replaced one its old mode, set below.
    _fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 existed ? 0600 : 0666);
#endif
    if (_fd >= 0) {
      _temp = temp;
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
  if (!_done) discard();
  if (_fd >= 0) ::close(_fd);
}

void AtomicFile::discard() {
  if (_temp.empty()) return;
  std::error_code ec;
  fs::remove(_temp, ec);
  releaseSlot(_slot);
  _slot = -1;
}

bool AtomicFile::commit(std::string& error) {
  if (_fd < 0) {
    error = _error;
    return false;
  }
  std::error_code ec;
#if defined(_WIN32)
  // Windows renames no file that is still open.
  ::_close(_fd);
  _fd = -1;
#endif
  fs::rename(_temp, _target, ec);
  if (ec) {
    error = "cannot write " + _target + ": " + ec.message();
    discard();
    _done = true;
    return false;
  }
  releaseSlot(_slot);
  _slot = -1;
  _done = true;
  return true;
}

}  // namespace qelhost
