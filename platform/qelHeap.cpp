/*
 * Zero-filled blocks from the Windows process heap, or from calloc elsewhere.
 */
#include "platform/qelHeap.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qelplat {

#if defined(_WIN32)
void* heapAlloc(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
void heapFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
#else
// A zero-byte request asks for one byte, since calloc may answer zero with null, which means
// failure here.
void* heapAlloc(std::size_t bytes) { return std::calloc(1, bytes == 0 ? 1 : bytes); }
void heapFree(void* block) { std::free(block); }
#endif

}  // namespace qelplat
