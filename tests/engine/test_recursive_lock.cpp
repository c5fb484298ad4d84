// The engines' re-entrant lock: the holder may take it again, and only its last release lets
// another thread in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/qelRecursiveLock.h"

TEST(RecursiveLock, ReentryByTheHolderAndExclusionOfOthers) {
  qel::RecursiveLock lock;
  lock.lock();
  ASSERT_TRUE(lock.try_lock());  // again on the same thread
  lock.lock();
  auto otherGets = [&] {
    bool got = false;
    std::thread t([&] {
      got = lock.try_lock();
      if (got) lock.unlock();
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(otherGets());
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(otherGets()) << "held once more";
  lock.unlock();
  EXPECT_TRUE(otherGets());

  // Contended: increments under the lock, some of them re-entered, are never lost.
  long counter = 0;
  std::atomic<bool> go{false};
  auto work = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard<qel::RecursiveLock> outer(lock);
      std::lock_guard<qel::RecursiveLock> inner(lock);
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  go = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
}
