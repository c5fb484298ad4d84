#include "plugin/qelBinding.h"

#include "platform/qelDynLib.h"

namespace qelplug {

QELBinding qel{};

namespace {

qelplat::LibHandle gCore = nullptr;

// Full path of the library beside this plug-in. A bare file name would go through the
// loader's search path, where a planted file could be picked up instead.
std::string coreLibraryPath() {
  const std::string self = qelplat::modulePathOf(reinterpret_cast<const void*>(&bindCoreLibrary));
  const std::string folder = qelplat::folderOf(self);
  if (folder.empty()) return {};
  return folder + kCoreFileName;
}

}  // namespace

void bindCoreLibrary() {
  if (gCore != nullptr) return;
  const std::string path = coreLibraryPath();
  if (path.empty()) return;
  gCore = qelplat::openLibrary(path);
  if (gCore == nullptr) return;
  // Looked up in table order; a missing name leaves its reference null.
#define QEL_BIND_1(name) qel.name = reinterpret_cast<decltype(qel.name)>(qelplat::findSymbol(gCore, #name));
#define QEL_BIND_0(name)
#define QEL_EXPORT(name, result, args, bound) QEL_BIND_##bound(name)
#include "qelcore_exports.h"
#undef QEL_BIND_1
#undef QEL_BIND_0
}

bool coreLibraryLoaded() { return gCore != nullptr; }

}  // namespace qelplug
