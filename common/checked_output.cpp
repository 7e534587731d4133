/*
 * Turns failed writes into one line on standard error and an exit code. Raw descriptors go through
 * a loop around write, while buffered standard output is checked once, when finish_standard_output
 * flushes it. Both routes word their message through failure, from an errno value.
 */
#include "checked_output.h"

#include "exit_status.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace host_tools {

void treat_closed_pipe_as_write_error() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::size_t write_what_it_takes(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO gives the caller a reason. The size
            // returned is what is left: 10 bytes with 4 taken gives 6.
            if (written == 0) {
                errno = EIO;
            }
            return size;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

bool write_all(int fd, const void* data, std::size_t size) {
    return write_what_it_takes(fd, data, size) == 0;
}

std::string failure(const std::string& action, const std::string& name, int error) {
    const char* reason =
        error == EPIPE ? "the reader closed the pipe" : std::strerror(error != 0 ? error : EIO);
    return action + " " + name + ": " + reason;
}

void exit_on_write_failure(const std::string& program, const std::string& name, int error) {
    const std::string line = program + ": " + failure("cannot write", name, error) + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
    // _Exit runs no destructors or atexit handlers and does not unwind the stack.
    std::_Exit(kExitCannotWrite);
}

int finish_standard_output(const std::string& program, int code) {
    // Cleared so that an older error is not reported; if the flushes leave it at 0, failure falls
    // back to EIO.
    errno = 0;
    std::cout.flush();
    const bool stream_ok = !std::cout.bad();
    const bool file_ok = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (stream_ok && file_ok) {
        return code;
    }
    const std::string line =
        program + ": " + failure("cannot write", "standard output", errno) + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
    return kExitCannotWrite;
}

} // namespace host_tools
