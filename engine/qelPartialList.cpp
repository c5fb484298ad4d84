/*
 * Packs patterns into compact records and rebuilds whole ones on demand. put splits a pattern into
 * a record, an identifier and, when it carries more than a record can hold, a full copy in full_;
 * operator[] joins them again. Places are counted newest first while the partials lie oldest
 * first, so rec, id and setId turn a place round before storage is touched. Records and
 * identifiers sit in parallel containers that must grow and shrink together.
 */
#include "engine/qelPartialList.h"

#include <cstring>

namespace {

// Compares bits, not values: -0.0 differs from 0.0, so a field holding it does not count as blank.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool blank(const QELPivot& p) {
  const QELPivot z;
  return p.PType == z.PType && same(p.PValue, z.PValue) && p.PBar == z.PBar &&
         p.PStren == z.PStren && p.PX == z.PX;
}

// Every field a partial pattern leaves at its blank value is blank in g.
bool onlyPartialFields(const QELPattern& g) {
  const QELPattern z;
  for (const double* x : {&g.ABCD, &g.XCDBC, &g.XABCD, &g.BHASH, &g.FEDE, &g.BAXA, &g.DAXA,
                          &g.AB, &g.BC, &g.XA, &g.XA886, &g.XARATIO, &g.XARATIO1, &g.AB1618,
                          &g.EBAB, &g.EDCD, &g.T1, &g.T2, &g.Stop, &g.maxPot, &g.minPot,
                          &g.potDAXA, &g.potXA, &g.potBC, &g.potAB, &g.potBCVal, &g.potABVal,
                          &g.Terminal})
    if (!same(*x, 0.0)) return false;
  for (const int32_t x : {g.PStart, g.PEnd, g.DX, g.EX, g.FX, g.XX, g.TerminalBar})
    if (x != 0) return false;
  return g.isPotential == z.isPotential && g.Bold == z.Bold && g.MaxExceeded == z.MaxExceeded &&
         blank(g.D) && blank(g.E) && blank(g.F) && blank(g.X);
}

}  // namespace

// A blank pattern with every field of the record added must be the pattern itself.
static_assert(sizeof(QELPattern) == 584, "a field was added to QELPattern: add it to the list");
// 160 bytes a partial: the flag for a whole pattern on the side fits beside the others.
static_assert(sizeof(QELPartialList::Rec) <= 160, "a partial's record grew");

QELPartialList::Rec& QELPartialList::Blocks::push() {
  if (n_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Rec[]>(kBlock));
  Rec& r = (*this)[n_++];
  // A place given up by shrink still holds its old record, so it is blanked here, which also
  // clears full.
  r = Rec{};
  return r;
}

void QELPartialList::clear() {
  part_.clear();
  ext_.clear();
  partId_.clear();
  extId_.clear();
  extBase_ = 0;
  full_.clear();
}

QELPattern QELPartialList::operator[](size_t i) const {
  const Rec& r = rec(i);
  QELPattern g = r.full ? full_.at(&r) : QELPattern{};
  // The record's fields go over the side copy, so a change made through rec(i) wins over the older
  // value in full_.
  g.A = r.A;
  g.B = r.B;
  g.C = r.C;
  g.BCAB = r.BCAB;
  g.CDBC = r.CDBC;
  g.MaxY = r.MaxY;
  g.MinY = r.MinY;
  g.LCValue = r.LCValue;
  g.PType = r.PType;
  g.AX = r.AX;
  g.BX = r.BX;
  g.CX = r.CX;
  g.Cbar = r.Cbar;
  g.MinX = r.MinX;
  g.MaxX = r.MaxX;
  g.MaxEX = r.MaxEX;
  g.NormX = r.NormX;
  g.LCBar = r.LCBar;
  g.Pattern = r.Pattern;
  g.Active = r.Active;
  g.Drawn = r.Drawn;
  g.isExt = r.isExt;
  g.ID = id(i);
  return g;
}

void QELPartialList::put(Rec& r, int32_t& id, const QELPattern& g) {
  r.A = g.A;
  r.B = g.B;
  r.C = g.C;
  r.BCAB = g.BCAB;
  r.CDBC = g.CDBC;
  r.MaxY = g.MaxY;
  r.MinY = g.MinY;
  r.LCValue = g.LCValue;
  r.PType = g.PType;
  r.AX = g.AX;
  r.BX = g.BX;
  r.CX = g.CX;
  r.Cbar = g.Cbar;
  r.MinX = g.MinX;
  r.MaxX = g.MaxX;
  r.MaxEX = g.MaxEX;
  r.NormX = g.NormX;
  r.LCBar = g.LCBar;
  r.Pattern = g.Pattern;
  r.Active = g.Active;
  r.Drawn = g.Drawn;
  r.isExt = g.isExt;
  id = g.ID;
  if (onlyPartialFields(g)) {
    if (r.full) full_.erase(&r);
    r.full = false;
  } else {
    // Stored before the flag is set, so an insertion that throws leaves no flag without an entry.
    full_[&r] = g;
    r.full = true;
  }
}

void QELPartialList::set(size_t i, const QELPattern& g) {
  int32_t id = 0;
  put(rec(i), id, g);
  setId(i, id);
}

void QELPartialList::pushNewest(const QELPattern& g) {
  Rec& r = part_.push();
  partId_.push_back(0);
  put(r, partId_.back(), g);
}

void QELPartialList::pushExt(const QELPattern& g) {
  Rec& r = ext_.push();
  extId_.push_back(0);
  put(r, extId_.back(), g);
  // With extBase_ 5000 an identifier of 5003 is kept as 3; after setExtensionBase(6000) it reads
  // 6003.
  extId_.back() = minus(extId_.back(), extBase_);
}

void QELPartialList::keepExtensions(size_t n) {
  // Without this return resize would add identifiers that have no record, as shrink never grows.
  if (n >= ext_.size()) return;
  ext_.shrink(n);
  extId_.resize(n);
}

void QELPartialList::replaceNewest(size_t k, const std::vector<QELPattern>& newestFirst) {
  const size_t keep = k < part_.size() ? part_.size() - k : 0;
  part_.shrink(keep);
  partId_.resize(keep);
  // Pushed from the back, so newestFirst[0] goes in last and becomes place 0. With 5 partials and
  // k = 2, the 3 oldest stay.
  for (size_t j = newestFirst.size(); j-- > 0;) pushNewest(newestFirst[j]);
}

size_t QELPartialList::heldBytes() const {
  return part_.heldBytes() + ext_.heldBytes() +
         (partId_.capacity() + extId_.capacity()) * sizeof(int32_t) +
         full_.size() * (sizeof(QELPattern) + 2 * sizeof(void*)) +
         full_.bucket_count() * sizeof(void*);
}
