// The plug-in loader's reader of a library file's export table, on any bytes: it must refuse
// or list names without reading outside the buffer (AddressSanitizer watches every read), and
// every name it lists must lie inside the file.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzInput.h"
#include "platform/qelDynLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read one past the end is caught.
  std::vector<unsigned char> image(data, data + size);
  std::vector<std::string> names;
  const bool ok = qelplat::exportedFunctionsOfImage(image.data(), image.size(), names);
  if (!ok) QELFUZZ_CHECK(names.empty(), names.size());
  for (const std::string& n : names) {
    QELFUZZ_CHECK(n.size() < size, n.size());
    QELFUZZ_CHECK(std::memchr(n.data(), 0, n.size()) == nullptr, n.size());
  }
  // Each listed name takes a symbol entry (24 bytes) of the file.
  QELFUZZ_CHECK(names.size() <= size / 24, names.size());
  return 0;
}
