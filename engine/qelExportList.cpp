// The list of exports and the declarations of qelcore.h name the same functions with the same
// types, so what is generated from the list (the plug-in's binding, the program's function
// table, the export tests) fits the functions themselves. The export test checks that the
// library exports exactly the listed names.
#include <type_traits>

#include "qelcore.h"

#define QEL_EXPORT(name, result, args, bound)                                       \
  static_assert(std::is_same_v<decltype(&::name), result(*) args>, #name " differs"); \
  static_assert((bound) == 0 || (bound) == 1, #name);
#include "qelcore_exports.h"
