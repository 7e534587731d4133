// The emulator's image loader on any bytes: it either refuses the file with an exception or
// returns segments and symbols that lie within the chip's memories, in bounded memory and time.
#include "elf_image.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "elf_image_fuzz: %s\n", what);
        std::abort();
    }
}

// The loader reads a path: the bytes go to an anonymous in-memory file.
std::string memory_file(const uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("elf_image_fuzz", 0);
    require(fd >= 0, "memfd_create");
    require(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
            "writing the in-memory file");
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = memory_file(data, size);
    try {
        const emu::ElfImage image = emu::ElfImage::load(path);
        std::size_t total = 0;
        for (const emu::Segment& segment : image.segments()) {
            require(segment.bytes.size() <= segment.memory_size,
                    "a segment larger than its memory");
            total += segment.bytes.size();
        }
        require(total <= size, "more segment bytes than the file holds");
        for (const emu::Symbol& symbol : image.symbols()) {
            image.describe(symbol.address);
        }
    } catch (const std::runtime_error&) {
        // refused: fine
    }
    return 0;
}
