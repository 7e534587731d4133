/*
 * Writes either straight to a descriptor or to a partial file beside the target, a choice made in
 * the constructor. From then on two members carry the state: owned_ says that the descriptor must
 * be closed here, and a non-empty partial_ that a file waits to be renamed or removed. commit()
 * and discard() act on these and clear them, so the destructor's discard() does nothing after a
 * successful commit().
 */
#include "output_file.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checked_output.h"
#include "signals.h"
#include "tool_error.h"

namespace host_tools {

std::string file_behind_links(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path current(path);
    // The limit ends a cycle such as a -> b -> a, and the path reached by then is returned.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current.string();
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            return current.string();
        }
        // A relative link counts from the directory that holds it: /data/out -> run/1 leads to
        // /data/run/1.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

OutputFile::OutputFile(const std::string& path) : name_(path == "-" ? "standard output" : path) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = file_behind_links(path);
    struct stat info {};
    // A rename over a device or pipe would put a regular file in its place, so these are opened
    // directly.
    if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            fail("cannot create", EISDIR);
        }
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot open", errno);
        }
        owned_ = true;
        target_.clear();
        return;
    }
    create_partial(target_);
}

void OutputFile::create_partial(const std::string& target) {
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    for (int attempt = 0;; ++attempt) {
        std::string candidate = target + ".partial-" + std::to_string(::getpid());
        if (attempt > 0) {
            candidate += "-" + std::to_string(attempt);
        }
        // O_EXCL never opens a file that is already there. A taken name moves on to the next
        // suffix, "-1" up to "-99", before giving up.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            owned_ = true;
            partial_ = candidate;
            partial_slot_ = track_partial(partial_);
            break;
        }
        if (errno != EEXIST || attempt == 99) {
            fail("cannot create", errno);
        }
    }
    // The mode given to open() is reduced by the umask, so the old file's bits are set explicitly.
    if (exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        fail("cannot create", errno);
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (owned_) {
        ::close(fd_);
        owned_ = false;
    }
    if (!partial_.empty()) {
        forget_partial(partial_slot_);
        ::unlink(partial_.c_str());
        partial_.clear();
    }
}

void OutputFile::fail(const char* what, int error) const {
    throw ToolError(kExitCannotWrite, failure(what, name_, error));
}

void OutputFile::write(const void* data, std::size_t size) {
    if (!write_all(fd_, data, size)) {
        fail("cannot write", errno);
    }
}

void OutputFile::commit() {
    if (!owned_) {
        return; // standard output is left open
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. Pipes and devices skip this, as many do not support fsync.
    if (!partial_.empty() && ::fsync(fd_) != 0) {
        fail("cannot write", errno);
    }
    // Cleared before close() because the descriptor must not be closed again by discard(), even
    // when close() reports an error.
    owned_ = false;
    if (::close(fd_) != 0) {
        fail("cannot write", errno);
    }
    if (partial_.empty()) {
        return;
    }
    // On failure partial_ is still set, so discard() removes the file.
    if (::rename(partial_.c_str(), target_.c_str()) != 0) {
        fail("cannot create", errno);
    }
    forget_partial(partial_slot_);
    partial_.clear();
}

} // namespace host_tools
