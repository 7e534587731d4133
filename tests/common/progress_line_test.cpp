// The progress line shows only on a terminal, never in a log or a pipe, and leaves the terminal's
// line clean when it goes.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Standard error turned to `fd` for as long as it lives.
class StandardErrorTo {
  public:
    explicit StandardErrorTo(int fd) : saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StandardErrorTo() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void run_line(bool ended) {
    host_tools::ProgressLine line(std::chrono::milliseconds(0));
    if (line.due()) {
        line.draw("3 of 4");
    }
    if (ended) {
        line.end("done");
    }
}

TEST(ProgressLine, ATerminalSeesTheLineAndAPipeNothing) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);

    for (bool ended : {false, true}) {
        {
            StandardErrorTo to(terminal);
            run_line(ended);
        }
        // A line not ended is erased; an ended one stays, with its line break.
        const std::string expected =
            ended ? "\r\x1b[K3 of 4\r\x1b[Kdone\r\n" : "\r\x1b[K3 of 4\r\x1b[K";
        EXPECT_EQ(drain(master), expected) << "ended: " << ended;
        {
            StandardErrorTo to(pipe_fds[1]);
            run_line(ended);
        }
        EXPECT_EQ(drain(pipe_fds[0]), "") << "ended: " << ended;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(terminal);
    ::close(master);
}

} // namespace
