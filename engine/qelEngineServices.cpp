// The engine's side of the services its rule set uses (rules/qelEngineServices.h). Each is a
// single call on the engine or one of its stores, so the compiler makes it a jump.
#include "rules/qelEngineServices.h"

#include "engine/qelPatEngineClass.h"

namespace {
// The downcast is unchecked: it holds only while every QELEngineServices is the base part of a
// QELEngineCL. Calling a service on an object of another kind would be undefined behaviour.
QELEngineCL& self(QELEngineServices* s) { return *static_cast<QELEngineCL*>(s); }
const QELEngineCL& self(const QELEngineServices* s) { return *static_cast<const QELEngineCL*>(s); }
}  // namespace

// Going through self() makes name lookup start in QELEngineCL. Were the engine's own method of
// this name removed, the call would find this one again and recurse without end.
bool QELEngineServices::isADuplicate(const QELPattern& g, int32_t pattern) {
  return self(this).isADuplicate(g, pattern);
}
bool QELEngineServices::isADuplicateShark(const QELPattern& g, int32_t pattern) {
  return self(this).isADuplicateShark(g, pattern);
}

int32_t QELEngineServices::pivotCount() const { return self(this).pivot.getLen(); }
// std::adopt_lock is the standard tag for a mutex the calling thread already holds, so this and
// findHighest belong in code that runs under that lock.
double QELEngineServices::findLowest(int32_t pstart, int32_t pend) const {
  return self(this).pivot.findLowest(std::adopt_lock, pstart, pend);
}
double QELEngineServices::findHighest(int32_t pstart, int32_t pend) const {
  return self(this).pivot.findHighest(std::adopt_lock, pstart, pend);
}
QELPivot QELEngineServices::getHighestPivot(int32_t pstart, int32_t pend) const {
  return self(this).pivot.getHighestPivot(pstart, pend);
}
QELPivot QELEngineServices::getLowestPivot(int32_t pstart, int32_t pend) const {
  return self(this).pivot.getLowestPivot(pstart, pend);
}
bool QELEngineServices::checkPivotStrength(const QELPattern& g, int32_t stren) const {
  return self(this).pivot.checkPivotStrength(g, stren);
}
// Needs no engine instance: the static function works from the pattern handed in, so self() is not
// used.
int32_t QELEngineServices::strengthNeeded(const QELPattern& g) {
  return QELPivotsCL::strengthNeeded(g);
}

// From here on the quote store answers, not the pivot store: findLL and findHH are no substitutes
// for findLowest and findHighest.
bool QELEngineServices::noneBelow(const QELPivot& a, const QELPivot& b) const {
  return self(this).quote.noneBelow(a, b);
}
bool QELEngineServices::noneAbove(const QELPivot& a, const QELPivot& b) const {
  return self(this).quote.noneAbove(a, b);
}
double QELEngineServices::findLL(int32_t bar1, int32_t bar2) const {
  return self(this).quote.findLL(bar1, bar2);
}
double QELEngineServices::findHH(int32_t bar1, int32_t bar2) const {
  return self(this).quote.findHH(bar1, bar2);
}
double QELEngineServices::atrAt(int32_t bar) const { return self(this).quote.getATR(bar); }
double QELEngineServices::currentClose() const { return self(this).quote.getCurrentQuote().Close; }
