/*
 * Swaps stdout for a custom stream whose buffered text reaches _write, so ordinary printf calls
 * take the firmware's output path.
 */
#include "firmware_stdout.h"

#include <cstdio>
#include <stdexcept>
#include <sys/types.h>

extern "C" int _write(int file, char* ptr, int len);

namespace sim::host {

namespace {

ssize_t firmware_stdout_write(void*, const char* buf, size_t size) {
    // Descriptor 1 is standard output.
    return _write(1, const_cast<char*>(buf), static_cast<int>(size));
}

} // namespace

void route_stdout_through_firmware() {
    cookie_io_functions_t functions{};
    functions.write = firmware_stdout_write;
    FILE* stream = ::fopencookie(nullptr, "w", functions);
    if (stream == nullptr) {
        throw std::runtime_error("cannot route standard output");
    }
    // Buffering must be set before the stream is first used. A newline or a full buffer triggers
    // the hand-over.
    std::setvbuf(stream, nullptr, _IOLBF, 1024);
    stdout = stream;
}

void flush_firmware_stdout() {
    std::fflush(stdout);
}

} // namespace sim::host
