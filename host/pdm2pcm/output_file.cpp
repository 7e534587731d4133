/*
 * Opens the output descriptor, writes to it and moves a finished file into place. The constructor
 * chooses between standard output, an existing non-regular file and a new temporary file beside
 * the target. The caller writes and then calls commit(); without that the destructor unlinks the
 * temporary file. Its path is also copied into globals for a signal handler, which have room for
 * one pending file per process.
 */
#include "output_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exit_codes.h"

namespace pdm2pcm {
namespace {

// The temporary file that a terminating signal removes before the program ends.
std::array<char, 4096> g_pending_path{};
// Nonzero means that g_pending_path holds a complete path. This is the type that a signal handler
// may share with the program.
volatile std::sig_atomic_t g_pending = 0;

// Only functions that POSIX allows in a signal handler are called. Raising the signal again with
// its default action lets the parent see that it ended the program.
extern "C" void remove_pending_and_reraise(int signal_number) {
    if (g_pending != 0) {
        ::unlink(g_pending_path.data());
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_on_signal(const std::string& path) {
    // A path too long for the buffer gets no cleanup on signals; the destructor still removes the
    // file.
    if (path.size() >= g_pending_path.size()) {
        return;
    }
    // The flag is down during the copy, so a signal in the middle cannot unlink a half-written
    // path.
    g_pending = 0;
    std::memcpy(g_pending_path.data(), path.c_str(), path.size() + 1);
    g_pending = 1;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by our parent (e.g. SIGINT for a background job) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            std::signal(signal_number, remove_pending_and_reraise);
        }
    }
}

} // namespace

OutputFile::OutputFile(const std::string& path)
    : path_(path), name_(path == "-" ? "standard output" : path) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            // fail() builds its message from errno, so the reason is set by hand here.
            errno = EISDIR;
            fail("cannot create");
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot open");
        }
        owned_ = true;
        return;
    }
    const std::filesystem::path target(path);
    for (int attempt = 0;; ++attempt) {
        const auto name =
            fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), attempt);
        const std::string candidate = (target.parent_path() / name).string();
        // O_EXCL refuses a name that already exists, so another run's file is not overwritten; the
        // loop then tries the next suffix, from 0 to 99.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            owned_ = true;
            temporary_ = candidate;
            remove_on_signal(temporary_);
            return;
        }
        if (errno != EEXIST || attempt == 99) {
            fail("cannot create");
        }
    }
}

OutputFile::~OutputFile() {
    if (owned_) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        g_pending = 0;
        ::unlink(temporary_.c_str());
    }
}

void OutputFile::fail(const char* what) const {
    throw ToolError(kExitCannotCreate, fmt::format("{} {}: {}", what, name_, std::strerror(errno)));
}

void OutputFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        // write() may take only part of the data, so the loop goes on with the remainder.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::commit() {
    if (!owned_) {
        return; // standard output is left open
    }
    // The data is flushed before the rename, so that the final name does not come to stand for
    // unwritten contents after a crash. Devices and pipes, which may not support fsync(), are left
    // out.
    if (!temporary_.empty() && ::fsync(fd_) != 0) {
        fail("cannot write");
    }
    // Ownership is given up first, so the destructor does not close the descriptor again if
    // close() reports an error.
    owned_ = false;
    if (::close(fd_) != 0) {
        fail("cannot write");
    }
    if (temporary_.empty()) {
        return;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        fail("cannot create");
    }
    // These are cleared only after the rename; until then a signal or a failure must still remove
    // the temporary file.
    g_pending = 0;
    temporary_.clear();
}

} // namespace pdm2pcm
