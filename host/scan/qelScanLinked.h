#pragma once
// The CoreApi of the qelcore the including program links.
#include "host/scan/qelScan.h"
#include "qelcore.h"

namespace qelhost {

inline CoreApi linkedCoreApi() {
  CoreApi api;
#define QEL_EXPORT(name, result, args, bound) api.name = &::name;
#include "qelcore_exports.h"
  return api;
}

}  // namespace qelhost
