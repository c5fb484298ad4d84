#pragma once
// The process heap: zero-filled blocks, freed explicitly.
#include <cstddef>

namespace qelplat {

void* heapAlloc(std::size_t bytes);  // zero-filled; nullptr on failure
void heapFree(void* block);          // nullptr is ignored

}  // namespace qelplat
