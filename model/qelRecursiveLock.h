#pragma once
// The re-entrant lock of an engine and of its stores and rules. The rules call back into their
// engine many times per scan, always on the thread that already holds the engine's lock; that
// re-entry here is a plain compare and count, with no atomic read-modify-write.
#include <atomic>
#include <mutex>
#include <thread>

// One rule for the engine, its stores and its rules: a public member function takes its object's
// lock itself. Where a caller that already holds the lock guarding an object needs the same work
// without taking it, the object has a private overload whose first argument is std::adopt_lock,
// open to that caller alone.
namespace qel {

class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    // Only this thread ever stores its own id, so seeing it means this thread holds the lock.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }

  bool try_lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }

  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  unsigned long depth_ = 0;
};

}  // namespace qel
