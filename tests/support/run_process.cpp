/*
 * Starts programs with fork and exec, either beside the test or to completion with their output
 * collected. BackgroundProcess owns one child: its pid_ is valid from the fork until the child has
 * been reaped, and then becomes -1 so that nothing signals or waits for it again. run_process
 * instead drains both output pipes until they close and only then reaps the child. Both turn the
 * wait status into an exit code in the same way.
 */
#include "run_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {
namespace {

// Replaces the child's program. The pointers refer to the caller's strings, which stay alive
// because exec either succeeds or ends the process. execv does not search PATH, so argv[0] has to
// be a path; if it cannot be run, the child ends with 127.
[[noreturn]] void exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, Streams streams) {
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    // Kept apart from pid_, which is reset once the program has been reaped.
    id_ = pid_;
    if (pid_ == 0) {
        // Ctrl-C reaches it as on an operator's terminal, even when the test runs as a background
        // job (which ignores SIGINT, and a program keeps what it inherits).
        ::signal(SIGINT, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        // dup2 makes copies without the close-on-exec flag, so the program keeps these three even
        // when the caller's descriptors carry it.
        dup2(streams.in >= 0 ? streams.in : null, 0);
        dup2(streams.out >= 0 ? streams.out : null, 1);
        dup2(streams.err >= 0 ? streams.err : null, 2);
        exec(argv);
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait ends; it also removes the zombie.
        waitpid(pid_, nullptr, 0);
    }
}

int BackgroundProcess::wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, which signal() and the destructor
    // must not hit.
    pid_ = -1;
    return exit_code_of(status);
}

std::optional<int> BackgroundProcess::wait_for(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    // With WNOHANG the result is 0 while the program runs. The state is checked before the
    // deadline, so even a limit of 0 seconds notices a program that has already ended.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            // pid_ stays set, so the caller can signal the program or wait again.
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return exit_code_of(status);
}

void BackgroundProcess::signal(int number) const {
    if (pid_ > 0) {
        kill(pid_, number);
    }
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessSetup& setup) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Both files are opened before the directory changes, so relative paths are taken from the
        // test's own directory.
        const int in = open(setup.stdin_file.c_str(), O_RDONLY);
        const int out = setup.stdout_file.empty()
                            ? out_pipe[1]
                            : open(setup.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 ||
            (!setup.working_dir.empty() && chdir(setup.working_dir.c_str()) != 0)) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        exec(argv);
    }
    // The parent has to drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    // Both pipes are watched together: reading one to its end first could leave the program
    // blocked on the other once that is full.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as well, since a closed pipe with nothing left in it may report only
            // that; the read then returns 0.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the finished pipe drops out while the
                    // other is still read.
                    fds[i].fd = -1;
                    --open_fds;
                } else {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = exit_code_of(status);
    return result;
}

} // namespace test_support
