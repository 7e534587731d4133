/*
 * Runs one piece of work in several forked processes and gathers their failures as text. Each
 * child gets its own pipe, writes what its exception said into it and exits with 1; a child that
 * succeeds writes nothing and exits with 0. The parent starts all the children first, then waits
 * for them in the order they were started and reads each pipe. The exit status decides whether a
 * child failed, and the message only explains why.
 */
#include "run_in_children.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace test_support {
namespace {

struct Child {
    pid_t pid = -1;
    int message = -1; // the read end of the pipe the child's failure is written to
};

// Must not return: a child that got back into the caller's loop would fork children of its own and
// go on running the test.
[[noreturn]] void run_child(int index, const std::function<void(int)>& work, int message) {
    std::string failure;
    try {
        work(index);
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) {
            failure = "an exception without a message";
        }
    } catch (...) {
        failure = "an exception that is not a std::exception";
    }
    // Short enough for the pipe's buffer: the parent reads it after the child has ended.
    failure.resize(std::min<std::size_t>(failure.size(), 4000));
    const bool written = failure.empty() || ::write(message, failure.data(), failure.size()) ==
                                                static_cast<ssize_t>(failure.size());
    ::_exit(failure.empty() && written ? 0 : 1);
}

// Takes over the descriptor and closes it. End of file does come: the parent closes its write end
// before the next fork, so no later child inherits one.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string how_it_ended(int status, const std::string& message) {
    if (!message.empty()) {
        return message;
    }
    // Reached without a message, as when a crash ended the child before it could write one.
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace

std::vector<std::string> run_in_children(int children, const std::function<void(int)>& work) {
    std::vector<Child> started;
    std::vector<std::string> failures;
    for (int i = 0; i < children; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) {
            failures.push_back("child " + std::to_string(i) + ": no pipe: " + std::strerror(errno));
            // No more children are started, but those already running are still waited for below.
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            run_child(i, work, fds[1]);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            failures.push_back("child " + std::to_string(i) + ": fork: " + std::strerror(errno));
            break;
        }
        started.push_back({pid, fds[0]});
    }
    // The position here is also the child's index, because starting stops at the first failure and
    // leaves no gaps.
    for (std::size_t i = 0; i < started.size(); ++i) {
        int status = 0;
        ::waitpid(started[i].pid, &status, 0);
        // Read for successful children too, since this is also what closes the pipe.
        const std::string message = read_all(started[i].message);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            failures.push_back("child " + std::to_string(i) + ": " + how_it_ended(status, message));
        }
    }
    return failures;
}

} // namespace test_support
