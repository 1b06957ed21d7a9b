#pragma once

#include <cstddef>

// How the program's memory is laid out, for programs that build a large state
// at once.
namespace vesk::platform {

// Grows the heap by `bytes` now and asks for it on huge pages, where the
// system offers them on request: building a library's state then faults once
// per 2 MB instead of once per 4 KB, which is most of a cold read's cost.
// The heap is not given back to the system below `bytes`; untouched pages
// cost nothing. Call it first in main, before other threads start. Does
// nothing where the heap cannot be laid out so (another allocator, no such
// pages).
void prefer_huge_heap(std::size_t bytes);

}  // namespace vesk::platform
