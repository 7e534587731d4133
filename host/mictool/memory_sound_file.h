// A sound file made in memory, where libsndfile may go back to finish its header, then written
// as any output is (a pipe on standard output takes it as well as a file).
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace mictool {

// A file in memory for libsndfile's virtual I/O.
struct MemorySoundFile {
    std::string bytes;
    sf_count_t at = 0;

    static MemorySoundFile& of(void* user) { return *static_cast<MemorySoundFile*>(user); }
    static SF_VIRTUAL_IO io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* user) { return static_cast<sf_count_t>(of(user).bytes.size()); };
        io.seek = [](sf_count_t offset, int whence, void* user) {
            MemorySoundFile& f = of(user);
            const sf_count_t base = whence == SEEK_SET   ? 0
                                    : whence == SEEK_CUR ? f.at
                                                         : static_cast<sf_count_t>(f.bytes.size());
            f.at = std::max<sf_count_t>(0, base + offset);
            return f.at;
        };
        io.read = [](void* ptr, sf_count_t count, void* user) {
            MemorySoundFile& f = of(user);
            const auto size = static_cast<sf_count_t>(f.bytes.size());
            const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f.at));
            std::memcpy(ptr, f.bytes.data() + f.at, static_cast<std::size_t>(n));
            f.at += n;
            return n;
        };
        io.write = [](const void* ptr, sf_count_t count, void* user) {
            MemorySoundFile& f = of(user);
            const auto end = static_cast<std::size_t>(f.at + count);
            if (f.bytes.size() < end) {
                f.bytes.resize(end);
            }
            std::memcpy(f.bytes.data() + f.at, ptr, static_cast<std::size_t>(count));
            f.at += count;
            return count;
        };
        io.tell = [](void* user) { return of(user).at; };
        return io;
    }
};

} // namespace mictool
