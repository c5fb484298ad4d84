#include "engine/qelExportFrame.h"

namespace qel {
namespace {
// Defined in one unit so that they are created at load in this order and freed at unload.
std::recursive_mutex gEngineLock;
std::recursive_mutex gTolmLock;
std::recursive_mutex gDornLock;
std::recursive_mutex gKriLock;
}  // namespace

std::recursive_mutex& engineFamilyLock() { return gEngineLock; }
std::recursive_mutex& tolmFamilyLock() { return gTolmLock; }
std::recursive_mutex& dornFamilyLock() { return gDornLock; }
std::recursive_mutex& kriFamilyLock() { return gKriLock; }

}  // namespace qel
