/*
 * Turns inotify's byte stream into callbacks: the constructor opens one descriptor, add()
 * registers folders on it and read() drains what has queued up. As the descriptor is non-blocking,
 * read() returns once the queue is empty, so a caller can wait on it first.
 */
#include "platform/qelFileEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qelplat {

FolderEvents::FolderEvents() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) error_ = std::strerror(errno);
}

FolderEvents::~FolderEvents() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderEvents::add(const std::string& folder) {
  if (fd_ < 0) return -1;
  const int wd = ::inotify_add_watch(fd_, folder.c_str(),
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                         IN_MOVED_FROM | IN_ATTRIB);
  if (wd < 0) error_ = std::strerror(errno);
  return wd;
}

void FolderEvents::read(const std::function<void(int, const std::string&)>& changed,
                        const std::function<void()>& overflow) {
  alignas(inotify_event) char buf[16384];
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Records vary in length, as the name follows the fixed header; stepping past both here
      // keeps either `continue` below from reading the same record again.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow();
        continue;
      }
      if (ev->len == 0) continue;
      changed(ev->wd, std::string(ev->name));
    }
  }
}

}  // namespace qelplat
