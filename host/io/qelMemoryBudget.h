#pragma once
// The memory a command may take for the price files it holds at once (--max-memory). A file
// read whole takes its text and then its bars, each about as large as the text for real files,
// so a file may be at most half of the memory it is given; once read, its lines are counted and
// it is refused when its text and bars would not fit, before any bar is made.
#include <cstdint>
#include <string>
#include <string_view>

namespace qelhost {

// Half of this machine's memory, at least 128 MiB.
uint64_t defaultMaxMemory();

// What each of `jobs` worker processes may take of `maxMemory`.
uint64_t memoryShare(uint64_t maxMemory, int jobs);

// The largest file a share of memory reads: half of it; and back, the share of a file limit.
uint64_t fileLimitOfShare(uint64_t share);
uint64_t shareOfFileLimit(uint64_t fileLimit);

// The memory the text of a price file takes once parsed too: the text and a bar per line.
uint64_t readingNeed(std::string_view text);

// Throws InputFileError when readingNeed(text) is more than `share`.
void checkReadingNeed(const std::string& path, std::string_view text, uint64_t share);

}  // namespace qelhost
