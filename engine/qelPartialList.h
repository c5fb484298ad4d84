#pragma once
// The partial patterns of an engine. Readers see them newest first, the extensions made by the
// confirmed scan after them in the order they were made. They are kept oldest first, so a new
// partial is added at the end instead of moving every older one, in fixed-size blocks, so the
// list grows without a second copy of itself, and each holds only what a partial pattern can
// carry: a partial holding more (a test may add any pattern) keeps a whole copy on the side.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "model/qelRecords.h"

class QELPartialList {
 public:
  // A pivot of a partial pattern, in less room.
  struct Pivot {
    double PValue = 0.0;
    int32_t PType = 0;
    int32_t PBar = 0;
    int32_t PStren = -1;
    int32_t PX = 0;
    Pivot& operator=(const QELPivot& p) {
      PValue = p.PValue;
      PType = p.PType;
      PBar = p.PBar;
      PStren = p.PStren;
      PX = p.PX;
      return *this;
    }
    operator QELPivot() const {
      QELPivot p;
      p.PType = PType;
      p.PValue = PValue;
      p.PBar = PBar;
      p.PStren = PStren;
      p.PX = PX;
      return p;
    }
  };
  // The fields a partial pattern sets; the identifier is kept apart, as renumbering touches
  // only it.
  struct Rec {
    Pivot A, B, C;
    double BCAB = 0.0, CDBC = 0.0, MaxY = 0.0, MinY = 0.0, LCValue = 0.0;
    int32_t PType = 0, AX = 0, BX = 0, CX = 0, Cbar = 0, MinX = 0, MaxX = 0, MaxEX = 0,
            NormX = 0, LCBar = 0, Pattern = 0;
    bool Active = false, Drawn = false, isExt = false;
    bool full = false;  // the whole pattern is kept on the side (full_): it holds more
  };

  size_t size() const { return part_.size() + ext_.size(); }
  bool empty() const { return size() == 0; }
  size_t partials() const { return part_.size(); }
  size_t extensions() const { return ext_.size(); }
  void clear();

  // Place i, newest first.
  QELPattern operator[](size_t i) const;
  void set(size_t i, const QELPattern& g);
  Rec& rec(size_t i) { return i < part_.size() ? part_[part_.size() - 1 - i] : ext_[i - part_.size()]; }
  const Rec& rec(size_t i) const {
    return i < part_.size() ? part_[part_.size() - 1 - i] : ext_[i - part_.size()];
  }
  // Identifiers. An extension's is kept less a base common to all of them, so that moving
  // every extension's identifier by the same amount (setExtensionBase) touches none.
  int32_t id(size_t i) const {
    return i < part_.size() ? partId_[part_.size() - 1 - i]
                            : plus(extBase_, extId_[i - part_.size()]);
  }
  void setId(size_t i, int32_t v) {
    if (i < part_.size())
      partId_[part_.size() - 1 - i] = v;
    else
      extId_[i - part_.size()] = minus(v, extBase_);
  }
  int32_t extensionBase() const { return extBase_; }
  void setExtensionBase(int32_t b) { extBase_ = b; }

  // A partial in front of the others (the newest), an extension after all.
  void pushNewest(const QELPattern& g);
  void pushExt(const QELPattern& g);
  // Keeps the first `n` extensions.
  void keepExtensions(size_t n);
  // The `k` newest partials replaced by `newestFirst`.
  void replaceNewest(size_t k, const std::vector<QELPattern>& newestFirst);
  size_t heldBytes() const;

  class const_iterator {
   public:
    const_iterator(const QELPartialList* l, size_t i) : l_(l), i_(i) {}
    QELPattern operator*() const { return (*l_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const QELPartialList* l_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // Records in blocks that never move once made.
  class Blocks {
   public:
    static constexpr size_t kBlock = 1024;
    size_t size() const { return n_; }
    Rec& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const Rec& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    Rec& push();
    void shrink(size_t n) { n_ = n < n_ ? n : n_; }
    void clear() {
      blocks_.clear();
      n_ = 0;
    }
    size_t heldBytes() const { return blocks_.size() * kBlock * sizeof(Rec); }

   private:
    std::vector<std::unique_ptr<Rec[]>> blocks_;
    size_t n_ = 0;
  };
  Blocks part_, ext_;                      // partials oldest first; extensions in order
  std::vector<int32_t> partId_, extId_;   // their identifiers, in the same order
  int32_t extBase_ = 0;
  // Identifiers wrap as the 32-bit counter they come from does.
  static int32_t plus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }
  static int32_t minus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  // Whole patterns of the records that hold more, by record (records never move). A record
  // made again in a place keeps no stale entry in use: only records marked `full` look here.
  std::unordered_map<const Rec*, QELPattern> full_;

  void put(Rec& r, int32_t& id, const QELPattern& g);
};
