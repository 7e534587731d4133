/*
 * Asks on the controlling terminal, not standard input or output, so either may be redirected
 * while the operator is prompted.
 */
#include "prompt.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exit_status.h"
#include "tool_error.h"

namespace mictool::station {

bool prompt_operator(const std::string& text) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("no terminal to ask the operator on ({}); give "
                                                "--no-prompt",
                                                std::strerror(errno)));
    }
    const std::string line = text + " [Enter] ";
    // A short or failed write already makes the answer false, yet the loop below still waits for
    // the line to end.
    bool answered = ::write(tty, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    char c = 0;
    // Text typed before Enter is read and dropped: only the newline ends the wait with the answer
    // unchanged.
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n == 1 && c == '\n') {
            break;
        }
        if (n <= 0) {
            answered = false; // end of input, or a signal (Ctrl-C)
            break;
        }
    }
    ::close(tty);
    return answered;
}

} // namespace mictool::station
