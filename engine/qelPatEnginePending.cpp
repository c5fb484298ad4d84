// The secondary scan on the forming bar: pending and potential patterns.
#include "qelPatEngineClass.h"
#include "qelPatternsClass.h"

using Lock = std::lock_guard<std::recursive_mutex>;

bool QELEngineCL::initiatePendingPotentialScan() {
  Lock lock(critX);
  return false;
}
void QELEngineCL::scanForPendingPotential(double, double) {}
bool QELEngineCL::checkForFit(const QELPattern&, const QELPivot&, int32_t, bool) { return false; }
bool QELEngineCL::createBestObject(const QELPattern&, TQELBests&, double, int32_t, int32_t) {
  return false;
}
bool QELEngineCL::buildPotential(const TQELBests&) { return false; }
void QELEngineCL::buildPendingBull(double, int32_t, const QELPattern&) {}
void QELEngineCL::buildPendingBear(double, int32_t, const QELPattern&) {}
bool QELEngineCL::pendingCheckShark(double, double) { return false; }
bool QELEngineCL::pendingCheck50(double, double) { return false; }
QELPivot QELEngineCL::lowCandidate() { return QELPivot{}; }
QELPivot QELEngineCL::highCandidate() { return QELPivot{}; }
void QELEngineCL::buildPending(double, int32_t, const QELPattern&, int32_t, int32_t) {}
