// capture's outputs (--out, --csv, --wav, --raw) are replaced only when complete: a run that
// fails leaves yesterday's files as they were, a signal ends the run with complete files, and a
// run killed outright leaves the partial data beside the untouched targets.
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

const char* const kOutputs[] = {"out.txt", "out.csv", "out.wav", "out.log"};

class CaptureOutputs : public test_support::ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        for (const char* name : kOutputs) {
            write_text(path(name), "yesterday");
        }
        write_text(path("garbage.txt"), std::string(3000, 'x') + "\r\n\r\n1\t2\t3\r\n\r\n");
        write_text(path("dump.txt"), mictool_test::synthetic_dump(6, 1000, -26));
    }

    // capture with all four outputs; "{name}" in `args` becomes the file of that name here, and
    // the output `full` (if any) is /dev/full.
    std::vector<std::string> capture(std::vector<std::string> args,
                                     const std::string& full = "") const {
        std::vector<std::string> all{MICTOOL_BIN, "capture", "--out",     "{out.txt}", "--csv",
                                     "{out.csv}", "--wav",   "{out.wav}", "--raw",     "{out.log}"};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string& a : all) {
            if (a.size() > 2 && a.front() == '{' && a.back() == '}') {
                const std::string name = a.substr(1, a.size() - 2);
                a = name == full ? "/dev/full" : path(name).string();
            }
        }
        return all;
    }

    void expect_yesterday(const char* why) const {
        for (const char* name : kOutputs) {
            EXPECT_EQ(read_text(path(name)), "yesterday") << why << ": " << name;
        }
    }
};

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* full = ""; // the output that goes to /dev/full
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedCaptures : public CaptureOutputs, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCaptures, LeaveYesterdaysFilesAndNoPartialOnes) {
    if (*GetParam().full != '\0' && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const auto r = test_support::run_process(capture(GetParam().args, GetParam().full));
    EXPECT_EQ(r.exit_code, GetParam().code) << r.err;
    expect_yesterday(GetParam().name);
    std::vector<std::string> expected{"dump.txt", "garbage.txt"};
    expected.insert(expected.end(), std::begin(kOutputs), std::end(kOutputs));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, FailedCaptures,
    testing::Values(FailureCase{"no_valid_block", {"--input", "{garbage.txt}"}, 65},
                    FailureCase{"read_error", {"--input", "/proc/self/mem"}, 74},
                    FailureCase{"output_is_the_input", {"--input", "{out.txt}"}, 64},
                    FailureCase{"bad_number", {"--input", "{dump.txt}", "--timeout", "nan"}, 64},
                    FailureCase{"raw_on_a_full_disk", {"--input", "{dump.txt}"}, 73, "out.log"},
                    FailureCase{"wav_on_a_full_disk", {"--input", "{dump.txt}"}, 73, "out.wav"}),
    [](const auto& test) { return std::string(test.param.name); });

// mictool capture reading from a pipe that stays open, its standard output to a file.
class RunningCapture {
  public:
    RunningCapture(const std::vector<std::string>& argv, const fs::path& stdout_file)
        : pipe_(make_pipe()),
          out_(::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
          process_(argv, {pipe_[0], out_, -1}) {
        ::close(pipe_[0]);
        ::close(out_);
    }
    ~RunningCapture() { ::close(pipe_[1]); }

    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(pipe_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    int pid() const { return process_.id(); }
    // Signals the run and returns how it ended: its exit code, -1 when the signal ended it.
    int end_with(int signal_number) {
        process_.signal(signal_number);
        return process_.wait();
    }

  private:
    // Its standard input's read and write ends.
    static std::array<int, 2> make_pipe() {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        return fds;
    }

    std::array<int, 2> pipe_;
    int out_;
    test_support::BackgroundProcess process_;
};

// Waits (a few seconds at most) until the file holds at least `size` bytes.
void wait_for_size(const fs::path& file, std::uintmax_t size) {
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (fs::file_size(file, error) >= size && !error) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << file << " never reached " << size << " bytes";
}

TEST_F(CaptureOutputs, ASignalEndsTheRunWithCompleteFiles) {
    const std::string dump = read_text(path("dump.txt"));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        RunningCapture run(capture({"--input", "-", "--timeout", "0", "--format", "json"}),
                           path("summary.json"));
        run.send(dump);
        wait_for_size(path("out.log.partial-" + std::to_string(run.pid())), dump.size());
        EXPECT_EQ(run.end_with(signal_number), 0) << signal_number;
        const auto blocks =
            mictool_test::accepted(mictool_test::parse_whole(read_text(path("out.txt"))));
        // A pipe read from its first byte keeps every whole block: all six of the dump.
        EXPECT_EQ(blocks.size(), 6u) << signal_number;
        EXPECT_EQ(read_text(path("out.log")), dump);
        const std::string csv = read_text(path("out.csv"));
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 6 * 256) << signal_number;
        EXPECT_GT(fs::file_size(path("out.wav")), 6u * 240 * 2) << signal_number;
    }
}

TEST_F(CaptureOutputs, AKilledRunLeavesThePartialDataBesideUntouchedTargets) {
    const std::string dump = read_text(path("dump.txt"));
    RunningCapture run(capture({"--input", "-", "--timeout", "0"}), path("summary.txt"));
    run.send(dump);
    const std::string partial = "out.log.partial-" + std::to_string(run.pid());
    wait_for_size(path(partial), dump.size());
    EXPECT_EQ(run.end_with(SIGKILL), -1);
    expect_yesterday("killed");
    EXPECT_EQ(read_text(path(partial)), dump);
    EXPECT_TRUE(fs::exists(path("out.txt.partial-" + std::to_string(run.pid()))));
}

} // namespace
