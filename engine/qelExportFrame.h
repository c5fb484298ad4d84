#pragma once
// The frame every export runs in: the family lock, the handle check and the conversion of
// every failure into the export's own result codes. No exception leaves the library.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <vector>

#include "qelcore.h"  // QEL_API

namespace qel {

// The four library-wide family locks, created when the library is loaded, in this order.
std::recursive_mutex& engineFamilyLock();
std::recursive_mutex& tolmFamilyLock();
std::recursive_mutex& dornFamilyLock();
std::recursive_mutex& kriFamilyLock();

// Makes room for n elements in v, doubling its capacity, so that the push that follows
// cannot fail half way.
template <class V>
void growFor(size_t n, V& v) {
  if (v.capacity() < n) v.reserve(std::max(n, 2 * v.capacity()));
}

// A family's instances by handle. Slots are never removed, so a handle's number is stable;
// a closed slot is empty and is reused by the next open, lowest first. The table grows by
// doubling and the empty slots are kept in a heap, so opening n instances costs n log n, not n².
template <class T>
class HandleTable {
 public:
  bool valid(int32_t h) const { return h >= 0 && static_cast<size_t>(h) < _slots.size(); }
  size_t size() const { return _slots.size(); }
  T* get(int32_t h) const { return _slots[static_cast<size_t>(h)].get(); }

  // Places a new instance in the lowest empty slot, or in a new one at the end.
  template <class Make>
  int32_t open(Make&& make) {
    if (!_free.empty()) {
      const int32_t h = _free.top();
      auto obj = make();  // a failure leaves the slot empty and in the heap
      _free.pop();
      _slots[static_cast<size_t>(h)] = std::move(obj);
      return h;
    }
    growFor(_slots.size() + 1, _slots);
    auto obj = make();
    _slots.push_back(std::move(obj));
    return static_cast<int32_t>(_slots.size() - 1);
  }

  void close(int32_t h) {
    auto& slot = _slots[static_cast<size_t>(h)];
    if (!slot) return;
    _free.push(h);  // first: should it fail, the instance stays open
    slot.reset();
  }

 private:
  std::vector<std::unique_ptr<T>> _slots;
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> _free;
};

template <class R>
struct ExportCodes {
  R invalid;   // invalid handle
  R failure;   // any failure, an empty slot included
  R noMemory;  // out of memory; equal to failure where the export has no own code
};

// Runs fn() under the family lock; any failure becomes a code.
template <class R, class Fn>
R guarded(std::recursive_mutex& lock, const ExportCodes<R>& codes, Fn&& fn) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return fn();
  } catch (const std::bad_alloc&) {
    return codes.noMemory;
  } catch (...) {
    return codes.failure;
  }
}

// Runs op(instance) for handle h under the family lock: an invalid handle gives the invalid
// code without touching anything, an empty slot the failure code.
template <class R, class T, class Op>
R withHandle(std::recursive_mutex& lock, HandleTable<T>& table, int32_t h,
             const ExportCodes<R>& codes, Op&& op) noexcept {
  return guarded(lock, codes, [&]() -> R {
    if (!table.valid(h)) return codes.invalid;
    T* obj = table.get(h);
    if (obj == nullptr) return codes.failure;
    return op(*obj);
  });
}

}  // namespace qel
