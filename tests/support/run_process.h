// Runs a program for a test and collects what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Where a program runs and where its standard input comes from and its output goes.
struct ProcessSetup {
    std::filesystem::path stdin_file = "/dev/null";
    std::filesystem::path stdout_file; // empty: captured in ProcessResult::out
    std::filesystem::path working_dir; // empty: the test's own
};

// Runs argv[0] with the arguments; exit code 126 when a file of the setup cannot be opened or
// its working directory entered.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessSetup& setup);
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::filesystem::path& stdin_file = "/dev/null") {
    ProcessSetup setup;
    setup.stdin_file = stdin_file;
    return run_process(argv, setup);
}

// A program running beside the test. Whatever ends the test, a failed assertion included, the
// program does not outlive it: it is killed and reaped then if it is still running.
class BackgroundProcess {
  public:
    // The descriptors given to the program as its standard input, output and error; -1 is
    // /dev/null. The caller keeps (and closes) its own copies, and makes its pipes close on exec
    // (pipe2 with O_CLOEXEC), so that the program holds no other end of them.
    struct Streams {
        int in = -1;
        int out = -1;
        int err = -1;
    };
    BackgroundProcess(const std::vector<std::string>& argv, Streams streams);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits for the end: the exit code, -1 when a signal ended it.
    int wait();
    // Waits at most `seconds`: the exit code (-1 when a signal ended it), nothing while it runs.
    std::optional<int> wait_for(double seconds);
    void signal(int number) const;
    // Its process id, also once it has ended (for the names it gave files).
    int id() const { return id_; }

  private:
    int pid_ = -1; // while it may be running
    int id_ = -1;
};

} // namespace test_support
