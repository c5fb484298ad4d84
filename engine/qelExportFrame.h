#pragma once
// The frame every export runs in: the family lock, the handle check and the conversion of
// every failure into the export's own result codes. No exception leaves the library.
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "qelcore.h"  // QEL_API

namespace qel {

// The four library-wide family locks, created when the library is loaded, in this order.
std::recursive_mutex& engineFamilyLock();
std::recursive_mutex& tolmFamilyLock();
std::recursive_mutex& dornFamilyLock();
std::recursive_mutex& kriFamilyLock();

// A family's instances by handle. Slots are never removed, so a handle's number is stable;
// a closed slot is empty and is reused by the next open.
template <class T>
class HandleTable {
 public:
  bool valid(int32_t h) const { return h >= 0 && static_cast<size_t>(h) < _slots.size(); }
  size_t size() const { return _slots.size(); }
  T* get(int32_t h) const { return _slots[static_cast<size_t>(h)].get(); }

  // Places a new instance in the lowest empty slot, or in a new one at the end.
  template <class Make>
  int32_t open(Make&& make) {
    for (size_t i = 0; i < _slots.size(); ++i) {
      if (!_slots[i]) {
        _slots[i] = make();
        return static_cast<int32_t>(i);
      }
    }
    _slots.reserve(_slots.size() + 1);
    auto obj = make();
    _slots.push_back(std::move(obj));
    return static_cast<int32_t>(_slots.size() - 1);
  }

  void close(int32_t h) { _slots[static_cast<size_t>(h)].reset(); }

 private:
  std::vector<std::unique_ptr<T>> _slots;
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
