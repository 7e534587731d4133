// Heap growth for the standard library's allocator.
#pragma once

#include <cstdint>

namespace sysmem {

// Moves `heap_end` (first set to `heap_start`) up by incr bytes unless that would pass `limit`;
// returns the old end, or nullptr when the heap cannot grow (heap_end unchanged).
inline char* grow(char*& heap_end, char* heap_start, char* limit, int incr) {
    if (heap_end == nullptr) {
        heap_end = heap_start;
    }
    char* const previous = heap_end;
    // Compared as addresses; a request that would wrap past the top of memory fails as well.
    const uintptr_t old_end = reinterpret_cast<uintptr_t>(heap_end);
    const uintptr_t new_end = old_end + static_cast<uintptr_t>(static_cast<intptr_t>(incr));
    if (new_end > reinterpret_cast<uintptr_t>(limit) || (incr > 0 && new_end < old_end)) {
        return nullptr;
    }
    heap_end += incr;
    return previous;
}

} // namespace sysmem
