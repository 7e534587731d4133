// A debugger session on the emulated board, as a firmware engineer has it: gdb-multiarch in batch
// mode on the image, connected to micboard-emu --gdb.
#include "run_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// micboard-emu --gdb 0 started in the background; the port it announces on standard error.
struct EmulatorUnderDebug {
    EmulatorUnderDebug() {
        int err[2];
        EXPECT_EQ(::pipe(err), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(err[1], 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(MICBOARD_EMU, MICBOARD_EMU, MICBOARD_FIRMWARE_ELF, "--gdb", "0", "--tone",
                    "1000", "--blocks", "1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        stderr_ = ::fdopen(err[0], "r");
        char line[256] = {};
        if (std::fgets(line, sizeof line, stderr_) != nullptr) {
            announced = line;
            const size_t colon = announced.rfind(':');
            port = colon == std::string::npos ? "" : announced.substr(colon + 1);
            port.erase(port.find_last_not_of("\r\n") + 1);
        }
    }
    // The exit code, and what else it said.
    int finish(std::string& rest) {
        char line[256];
        while (std::fgets(line, sizeof line, stderr_) != nullptr) {
            rest += line;
        }
        std::fclose(stderr_);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    FILE* stderr_ = nullptr;
    std::string announced, port;
};

TEST(EmuGdb, BreakStepReadAVariableAndRunToTheDumpThenThePowerOff) {
    if (!std::filesystem::exists(MICBOARD_FIRMWARE_ELF)) {
        GTEST_SKIP() << "no firmware image at " MICBOARD_FIRMWARE_ELF
                        " (build the firmware preset, or set MICBOARD_FIRMWARE_ELF)";
    }
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto gdb = test_support::run_process({GDB_MULTIARCH,
                                                "-batch",
                                                "-nx",
                                                "-ex",
                                                "set pagination off",
                                                "-ex",
                                                "target remote 127.0.0.1:" + emu.port,
                                                "-ex",
                                                "break main",
                                                "-ex",
                                                "continue",
                                                "-ex",
                                                "break board_set_up",
                                                "-ex",
                                                "continue",
                                                "-ex",
                                                "step",
                                                "-ex",
                                                "break SystemClock_Config",
                                                "-ex",
                                                "continue",
                                                "-ex",
                                                "finish",
                                                "-ex",
                                                "print SystemCoreClock",
                                                "-ex",
                                                "print $s0 + 1.5",
                                                "-ex",
                                                "break __io_putchar",
                                                "-ex",
                                                "continue",
                                                "-ex",
                                                "delete",
                                                "-ex",
                                                "continue",
                                                MICBOARD_FIRMWARE_ELF});
    if (gdb.out.find("exited normally") == std::string::npos) {
        ::kill(emu.pid, SIGTERM); // the session went wrong: the board would wait for it forever
    }
    std::string rest;
    const int exit_code = emu.finish(rest);
    EXPECT_EQ(exit_code, 0) << rest;
    const std::string& out = gdb.out;
    for (const char* expected : {"Breakpoint 1, main", "Breakpoint 2, board_set_up", "HAL_Init ()",
                                 "Breakpoint 3, SystemClock_Config", "= 32000000", "= 1.5",
                                 "Breakpoint 4, __io_putchar", "exited normally"}) {
        EXPECT_NE(out.find(expected), std::string::npos)
            << expected << " in\n"
            << out << gdb.err << " (gdb exit " << gdb.exit_code << ")";
    }
}

} // namespace
