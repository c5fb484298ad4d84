#pragma once
// The report page's charting library (Lightweight Charts, Apache-2.0) and its licence, compiled
// into the program from the pinned copy the build fetched.
#include <cstddef>
#include <string_view>

namespace qelhost {

extern const unsigned char kChartLibraryScript[];
extern const std::size_t kChartLibraryScript_size;
extern const unsigned char kChartLibraryLicence[];
extern const std::size_t kChartLibraryLicence_size;

inline std::string_view chartLibraryScript() {
  return {reinterpret_cast<const char*>(kChartLibraryScript), kChartLibraryScript_size};
}
inline std::string_view chartLibraryLicence() {
  return {reinterpret_cast<const char*>(kChartLibraryLicence), kChartLibraryLicence_size};
}

}  // namespace qelhost
