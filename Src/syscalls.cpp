// The standard library's low-level hooks. Every descriptor is the serial console, which only
// transmits; these hooks set no error number and look at no descriptor.
#include "main.h"

#include <sys/stat.h>

extern "C" {

__attribute__((weak)) int _write(int file, char* ptr, int len) {
    (void)file;
    for (int i = 0; i < len; ++i) {
        // Widened with zero fill: bytes above 0x7F reach the port as 128 to 255.
        __io_putchar(static_cast<unsigned char>(ptr[i]));
    }
    return len;
}

// The console has no input; the characters stored are zeros.
__attribute__((weak)) int _read(int file, char* ptr, int len) {
    (void)file;
    for (int i = 0; i < len; ++i) {
        ptr[i] = 0;
    }
    return len;
}

int _close(int file) {
    (void)file;
    return -1;
}

int _fstat(int file, struct stat* st) {
    (void)file;
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int file) {
    (void)file;
    return 1;
}

int _lseek(int file, int ptr, int dir) {
    (void)file;
    (void)ptr;
    (void)dir;
    return 0;
}

} // extern "C"
