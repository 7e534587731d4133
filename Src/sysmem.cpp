// The standard library's source of heap memory: from the end of zero-initialised data up to the
// stack. The system's own code never allocates.
#include "sysmem.h"

#include <cerrno>
#include <sys/types.h>

extern "C" {

extern char end; // linker symbol: the first 8-byte boundary after .bss

caddr_t _sbrk(int incr) {
    static char* heap_end = nullptr;
    // The limit is the stack pointer at the moment of the call.
    register char* stack_ptr asm("sp");
    char* const previous = sysmem::grow(heap_end, &end, stack_ptr, incr);
    if (previous == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<caddr_t>(-1);
    }
    return previous;
}

} // extern "C"
