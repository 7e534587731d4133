/*
 * Opens a named file or borrows standard input, and hands its bytes on through read(). The
 * constructor settles which descriptor is used, whether this object must close it and, for a
 * regular file, its length. read() may return fewer bytes than asked, and 0 marks the end of the
 * input.
 */
#include "input.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tool_error.h"

namespace pdm2pcm {

InputFile::InputFile(const std::string& path)
    : fd_(STDIN_FILENO), owned_(false), name_(path == "-" ? "standard input" : path) {
    if (path != "-") {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw host_tools::ToolError(
                host_tools::kExitNoInput,
                fmt::format("cannot open {}: {}", path, std::strerror(errno)));
        }
        owned_ = true;
    }
    struct stat info {};
    // A failing fstat() is no error here; it just leaves the size unknown.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = static_cast<std::uint64_t>(info.st_size);
    }
}

InputFile::~InputFile() {
    if (owned_) {
        ::close(fd_);
    }
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // A signal that arrives before any data gives EINTR, and the call is simply repeated.
        if (errno != EINTR) {
            throw host_tools::ToolError(
                host_tools::kExitIoError,
                fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
        }
    }
}

} // namespace pdm2pcm
