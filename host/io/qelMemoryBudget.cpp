/*
 * Works out how much memory price files may take and refuses a text whose bars would not fit. File
 * limits and memory shares convert into each other by a factor of two.
 */
#include "host/io/qelMemoryBudget.h"

#include <algorithm>
#include <cstring>

#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"

namespace qelhost {

uint64_t defaultMaxMemory() {
  // Twice the default file limit: the text and the bars of the largest file it reads.
  return std::max<uint64_t>(2 * defaultMaxFileSize(), uint64_t{128} << 20);
}

uint64_t memoryShare(uint64_t maxMemory, int jobs) {
  // Zero or negative jobs count as one, which avoids dividing by zero.
  return maxMemory / static_cast<uint64_t>(std::max(jobs, 1));
}

uint64_t fileLimitOfShare(uint64_t share) { return std::max<uint64_t>(share / 2, 1); }

uint64_t shareOfFileLimit(uint64_t fileLimit) {
  // Saturates instead of wrapping, so a huge limit does not turn into a tiny share.
  return fileLimit > UINT64_MAX / 2 ? UINT64_MAX : 2 * fileLimit;
}

uint64_t readingNeed(std::string_view text) {
  // Starts at 1 for a last line without a line end. With 48-byte bars, 1000 bytes holding 20 line
  // ends need 1000 + 21 * 48 = 2008 bytes.
  uint64_t lines = 1;
  for (const char* p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
    ++lines;
  return text.size() + lines * sizeof(Bar);
}

void checkReadingNeed(const std::string& path, std::string_view text, uint64_t share) {
  const uint64_t need = readingNeed(text);
  if (need <= share) return;
  throw InputFileError(path, "its text and bars need " + std::to_string(need) + " bytes, more than the " +
                                 std::to_string(share) +
                                 " bytes a file may take (a job's share of --max-memory, or twice "
                                 "--max-file-size)");
}

}  // namespace qelhost
