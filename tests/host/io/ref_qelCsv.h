#pragma once
// The one-pass price-file reader, frozen as the reference for the fast one.
#include <string>

#include "host/io/qelCsv.h"

namespace qelref {

bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime);
qelhost::BarSeries parseBarsCsv(const std::string& text, const std::string& name);

}  // namespace qelref
