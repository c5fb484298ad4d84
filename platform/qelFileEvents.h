#pragma once
// Changes in folders, from the system's file-system events (inotify on Linux): which name in
// which watched folder changed. Overflowing events say so, and the caller looks at everything.
#include <functional>
#include <string>

namespace qelplat {

class FolderEvents {
 public:
  FolderEvents();
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // False when the system offers no events; error() says why.
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Descriptor to wait on for readability.
  int fd() const { return fd_; }
  // Watches a folder for names created, changed, moved in or out and removed; an id, or -1
  // (error() says why).
  int add(const std::string& folder);
  // Reads what is waiting: `changed(id, name)` per event, `overflow()` when events were lost.
  void read(const std::function<void(int, const std::string&)>& changed, const std::function<void()>& overflow);

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace qelplat
