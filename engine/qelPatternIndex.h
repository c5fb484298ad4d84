#pragma once
// The index of an engine's confirmed patterns: by the bars of their points, by their span and by
// identifier and type. The duplicate, overlap and hiding questions of a scan ask it instead of
// passing over the whole confirmed list.
//
// A pattern is named by its ordinal, its place counted from the oldest, which insertion at the
// front of the list keeps fixed. The engine adds each pattern it stores (QELEngineCL::addPattern)
// while the tables still match the list, and clears them otherwise. Code outside the scans may
// edit the list once it has asked for it through the non-const getPatternList; after that, at
// the first question of a scan, the keys the tables were made from are checked against the list
// (holds) and the tables are made again if they differ; otherwise only the added keys are sorted
// in (mergeAdded). What invalidates it: any change of a pattern's point bars, span, identifier or
// type, or of the list's length, made other than through addPattern.
// The full-rebuild switch turns it off; every question is then answered by the plain loops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/qelRecords.h"

class QELPatternIndex {
 public:
  using Key = std::pair<int64_t, int32_t>;  // (key, ordinal)
  std::vector<Key> byBar, bySpan, byIdType;  // sorted when built
  std::vector<Key> newBar, newSpan, newIdType;  // added since, in insertion order
  std::vector<int32_t> keys;  // per ordinal, the fields the tables are made from
  // Where each bar's entries begin in byBar (one past the last bar: the end); empty when
  // the bars lie too far apart for a table.
  std::vector<uint32_t> barFirst;
  size_t count = 0;
  bool built = false;

  void tableBars();
  template <class F>
  void eachOnBar(int64_t bar, F&& f) const;
  bool holdsId(int32_t id) const;  // a pattern with this identifier, of any type
  void clear();
  void add(const QELPattern& p, int32_t ordinal);
  void sort();
  // Whether the tables still describe `list` (newest first); the added keys are sorted in.
  bool holds(const TQELPatterns& list);
  // The same for a list of n patterns known to have changed only through add.
  bool mergeAdded(size_t n);
  // Calls f(ordinal) for every pattern with `key` in the given table (possibly repeated).
  template <class F>
  static void each(const std::vector<Key>& sorted, const std::vector<Key>& added, int64_t key,
                   F&& f);
  // The key of a pair of 32-bit fields (span, identifier and type).
  static int64_t pairKey(int32_t hi, int32_t lo) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32 |
                                static_cast<uint32_t>(lo));
  }
};

template <class F>
void QELPatternIndex::each(const std::vector<Key>& sorted, const std::vector<Key>& added,
                           int64_t key, F&& f) {
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), Key{key, INT32_MIN});
       it != sorted.end() && it->first == key; ++it)
    f(it->second);
  for (const Key& k : added)
    if (k.first == key) f(k.second);
}

template <class F>
void QELPatternIndex::eachOnBar(int64_t bar, F&& f) const {
  if (barFirst.empty()) {
    each(byBar, newBar, bar, f);
    return;
  }
  // The table covers every bar up to the last one held, and held bars are after 0.
  if (bar >= 0 && static_cast<size_t>(bar) + 1 < barFirst.size())
    for (uint32_t j = barFirst[static_cast<size_t>(bar)]; j < barFirst[static_cast<size_t>(bar) + 1];
         ++j)
      f(byBar[j].second);
  for (const Key& k : newBar)
    if (k.first == bar) f(k.second);
}

inline bool QELPatternIndex::holdsId(int32_t id) const {
  // The keys of one identifier are together: it makes their high half.
  const auto it = std::lower_bound(byIdType.begin(), byIdType.end(), Key{pairKey(id, 0), INT32_MIN});
  auto mine = [id](const Key& k) {
    return static_cast<uint32_t>(static_cast<uint64_t>(k.first) >> 32) == static_cast<uint32_t>(id);
  };
  if (it != byIdType.end() && mine(*it)) return true;
  return std::any_of(newIdType.begin(), newIdType.end(), mine);
}
