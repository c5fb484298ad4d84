#pragma once
// Prices as the program writes them. Data (JSON Lines, CSV, alerts' JSON and environment, outcome
// files) carries levels rounded to the file's own decimals; what a person reads shows 6
// significant digits, at least 2 decimals and never more than the file has.
#include <string>

#include "host/io/qelCsv.h"

namespace qelhost {

// v rounded to `decimals` places (0 to 8), halves to even; as it is when the scaled value is too
// large to round or v is not finite.
double roundToDecimals(double v, int decimals);
// The shortest text that reads back as roundToDecimals(v, decimals); "" for NaN or infinity.
std::string dataPrice(double v, int decimals);

// Decimals a person sees v with: 6 significant digits, at least 2, at most fileDecimals.
int displayDecimals(double v, int fileDecimals);
// v for a person ("-" for NaN or infinity): with displayDecimals, or exactly `fixedDecimals`
// when that is 0 or more (a tick size given by the user).
std::string displayPrice(double v, int fileDecimals, int fixedDecimals = -1);

// The file's own value for a point of a pattern on bar `bar`: its high for a swing high
// (pointType 1), its low for a swing low, whichever of the two the engine's single-precision copy
// `engineValue` came from. When neither fits (the engine moved the point), engineValue itself.
double fileValueOf(const Bar& bar, double engineValue, int pointType);

}  // namespace qelhost
