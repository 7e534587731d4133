// Outputs replace their file only when complete, through links, keeping its mode.
#include "exiting_output_stream.h"
#include "output_file.h"
#include "signals.h"
#include "tool_error.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using host_tools::OutputFile;
using test_support::read_text;
using test_support::write_text;

class OutputFiles : public test_support::ScratchDir {
  protected:
    std::string partial_name(const std::string& target) const {
        return target + ".partial-" + std::to_string(::getpid());
    }
};

TEST_F(OutputFiles, TargetChangesOnlyAtCommitAndPartialDataIsNamedBesideIt) {
    write_text(path("out.txt"), "yesterday");
    {
        OutputFile out(path("out.txt").string());
        out.write("today");
        // What a run killed outright now leaves: the old file, and the new data clearly named.
        EXPECT_EQ(read_text(path("out.txt")), "yesterday");
        EXPECT_EQ(listing(), (std::vector<std::string>{"out.txt", partial_name("out.txt")}));
        EXPECT_EQ(read_text(path(partial_name("out.txt"))), "today");
        out.commit();
    }
    EXPECT_EQ(read_text(path("out.txt")), "today");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFiles, AnUncommittedOutputLeavesTheOldFileAndNoPartial) {
    write_text(path("out.txt"), "yesterday");
    {
        OutputFile out(path("out.txt").string());
        out.write("half of it");
    }
    EXPECT_EQ(read_text(path("out.txt")), "yesterday");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFiles, ALinkIsWrittenThroughAndTheModeIsKept) {
    fs::create_directory(path("data"));
    write_text(path("data/real.txt"), "old");
    ASSERT_EQ(::chmod(path("data/real.txt").c_str(), 0600), 0);
    fs::create_symlink("data/real.txt", path("link.txt"));
    {
        OutputFile out(path("link.txt").string());
        out.write("new");
        out.commit();
    }
    EXPECT_TRUE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(read_text(path("data/real.txt")), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path("data/real.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(OutputFiles, FailuresCarryExit73AndTheName) {
    try {
        OutputFile out(path("absent/out.txt").string());
        FAIL() << "created a file in a missing directory";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), 73);
        EXPECT_NE(std::string(e.what()).find("absent/out.txt"), std::string::npos) << e.what();
    }
    if (fs::exists("/dev/full")) {
        OutputFile full("/dev/full");
        try {
            full.write("x");
            FAIL() << "wrote to /dev/full";
        } catch (const host_tools::ToolError& e) {
            EXPECT_EQ(e.code(), 73);
            EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
        }
    }
}

// How a child process ended: its exit code, or 128 + the signal that ended it.
int ending_of(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST_F(OutputFiles, ATerminatingSignalRemovesThePartialAndLeavesTheTarget) {
    write_text(path("out.txt"), "yesterday");
    const std::string target = path("out.txt").string();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        if (child == 0) {
            OutputFile out(target);
            out.write("half of it");
            std::raise(signal_number);
            ::_exit(0);
        }
        EXPECT_EQ(ending_of(child), 128 + signal_number);
        EXPECT_EQ(read_text(path("out.txt")), "yesterday");
        EXPECT_EQ(listing(), std::vector<std::string>{"out.txt"}) << signal_number;
    }
}

// The stream for writers that cannot unwind: its file appears whole at commit(), and a write
// that fails (a file grown past what the disk takes, a device that takes nothing) ends the
// program with 73 before the target is touched.
TEST_F(OutputFiles, AnExitingStreamReplacesAtCommitAndEndsAt73OnAFailedWrite) {
    write_text(path("trace.log"), "yesterday");
    const std::string target = path("trace.log").string();
    {
        host_tools::ExitingOutputStream out(target, "prog");
        out << "line " << 1 << "\n";
        out.flush();
        EXPECT_EQ(read_text(path("trace.log")), "yesterday");
        out.commit();
    }
    EXPECT_EQ(read_text(path("trace.log")), "line 1\n");

    write_text(path("trace.log"), "yesterday");
    for (const std::string& where : {target, std::string("/dev/full")}) {
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit small{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small); // writes past 4 KiB fail with EFBIG
            std::signal(SIGXFSZ, SIG_IGN);
            host_tools::ExitingOutputStream out(where, "prog");
            for (int i = 0; i < 100000; ++i) {
                out << "a line of the trace\n";
            }
            out.commit();
            ::_exit(0);
        }
        EXPECT_EQ(ending_of(child), 73) << where;
        EXPECT_EQ(read_text(path("trace.log")), "yesterday") << where;
        EXPECT_EQ(listing(), std::vector<std::string>{"trace.log"}) << where;
    }
}

// A capture finishes with what it has on the first signal; a second one ends it as above.
TEST(TerminatingSignals, FinishModeStopsOnTheFirstSignalAndEndsOnTheSecond) {
    const pid_t child = ::fork();
    if (child == 0) {
        host_tools::finish_on_signals();
        std::raise(SIGHUP);
        if (!host_tools::stop_requested()) {
            ::_exit(1);
        }
        std::raise(SIGTERM);
        ::_exit(2);
    }
    EXPECT_EQ(ending_of(child), 128 + SIGTERM);
}

} // namespace
