// Debugger sessions on the emulated board, as a firmware engineer has them: gdb-multiarch in batch
// mode on the image, connected to micboard-emu --gdb. Every session runs under a time limit, and
// the emulator is killed if it outlives its test.
#include "elf_image.h"
#include "run_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// micboard-emu --gdb 0 started in the background; the port it announces on standard error.
struct EmulatorUnderDebug {
    explicit EmulatorUnderDebug(std::vector<std::string> args = {"--blocks", "1"},
                                const std::string& image = MICBOARD_FIRMWARE_ELF) {
        std::vector<std::string> argv = {MICBOARD_EMU, image, "--gdb", "0", "--tone", "1000"};
        argv.insert(argv.end(), args.begin(), args.end());
        int err[2];
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        test_support::BackgroundProcess::Streams streams;
        streams.err = err[1];
        process.emplace(argv, streams);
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
    ~EmulatorUnderDebug() {
        process.reset(); // killed first: it writes to the pipe closed next
        if (stderr_ != nullptr) {
            std::fclose(stderr_);
        }
    }
    // The exit code, and what else it said; the emulator is killed if it has not ended within
    // 30 s.
    int finish(std::string& rest) {
        std::optional<int> code = process->wait_for(30);
        if (!code) {
            process->signal(SIGKILL);
            code = process->wait();
            rest += "(killed: still running after 30 s)\n";
        }
        char line[256];
        while (std::fgets(line, sizeof line, stderr_) != nullptr) {
            rest += line;
        }
        return *code;
    }

    std::optional<test_support::BackgroundProcess> process;
    FILE* stderr_ = nullptr;
    std::string announced, port;
};

// gdb-multiarch in batch mode on the image, connected to the port, running the commands; at most
// a minute.
test_support::ProcessResult gdb(const std::string& port, const std::vector<std::string>& commands,
                                const std::string& image = MICBOARD_FIRMWARE_ELF) {
    std::vector<std::string> argv = {"/usr/bin/timeout",
                                     "-s",
                                     "KILL",
                                     "60",
                                     GDB_MULTIARCH,
                                     "-batch",
                                     "-nx",
                                     "-ex",
                                     "set pagination off",
                                     "-ex",
                                     "target remote 127.0.0.1:" + port};
    for (const std::string& c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    argv.push_back(image);
    return test_support::run_process(argv);
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// What GDB said, on either stream.
void expect_all(const test_support::ProcessResult& r, const std::vector<std::string>& parts) {
    const std::string said = r.out + r.err;
    for (const std::string& part : parts) {
        EXPECT_NE(said.find(part), std::string::npos)
            << part << " in\n"
            << said << " (gdb exit " << r.exit_code << ")";
    }
}

// Every session debugs the firmware image, which a host-only build may not have.
class EmuGdb : public test_support::ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        if (!std::filesystem::exists(MICBOARD_FIRMWARE_ELF)) {
            GTEST_SKIP() << "no firmware image at " MICBOARD_FIRMWARE_ELF
                            " (build the firmware preset, or set MICBOARD_FIRMWARE_ELF)";
        }
    }
};

TEST_F(EmuGdb, BreakStepReadAVariableAndRunToTheDumpThenThePowerOff) {
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto r =
        gdb(emu.port, {"break main", "continue", "break board_set_up", "continue", "step",
                       "break SystemClock_Config", "continue", "finish", "print SystemCoreClock",
                       "print $s0 + 1.5", "break __io_putchar", "continue", "delete", "continue"});
    std::string rest;
    EXPECT_EQ(emu.finish(rest), 0) << rest;
    expect_all(r, {"Breakpoint 1, main", "Breakpoint 2, board_set_up", "HAL_Init ()",
                   "Breakpoint 3, SystemClock_Config", "= 32000000", "= 1.5",
                   "Breakpoint 4, __io_putchar", "exited normally"});
}

// Each function call returns to a breakpoint at the entry point; a PC the debugger sets (or a
// jump) reaches the breakpoint it left from again.
TEST_F(EmuGdb, FunctionCallsInARowAndAMovedPcStopAtTheirBreakpoints) {
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto r =
        gdb(emu.port, {"break main", "continue", "print HAL_GetTick()", "print HAL_GetTick()",
                       "print HAL_GetTick() + 7", "set $pc = Reset_Handler", "continue",
                       "jump main", "print 40 + 2", "kill"});
    expect_all(r, {"$1 = 0", "$2 = 0", "$3 = 7", "$4 = 42"});
    EXPECT_EQ(count(r.out, "Breakpoint 1, main"), 3u) << r.out << r.err;
    EXPECT_EQ(r.out.find("exited"), std::string::npos) << r.out;
}

// Peripheral and core registers through the models: SysTick's CTRL read twice gives the same
// value, COUNTFLAG (bit 16) still set, ENABLE, TICKINT and CLKSOURCE (bits 0-2) as the HAL
// starts the timer; CPUID is a Cortex-M4 r0p1 (0x410FC241); a 64 KiB dump of flash is the image's
// own bytes; the memory map comes from the target.
TEST_F(EmuGdb, RegistersReadWithoutSideEffectsAndLargeReadsAndTheMemoryMap) {
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto dump = path("dump.bin");
    const auto r = gdb(
        emu.port,
        {"break __io_putchar", "continue", "print/x *(unsigned *)0xE000E010",
         "print/x *(unsigned *)0xE000E010", "print/x *(unsigned *)0xE000ED00", "x/4wx 0x40013800",
         "dump binary memory " + dump.string() + " 0x08000000 0x08010000", "info mem", "kill"});
    expect_all(r, {"$1 = 0x10007", "$2 = 0x10007", "$3 = 0x410fc241", "0x40013800:",
                   "0x08000000 0x08100000 flash blocksize 0x1000", "0x20000000 0x20030000 rw"});
    const std::vector<uint8_t> dumped = test_support::read_bytes(dump);
    ASSERT_EQ(dumped.size(), 0x10000u) << r.err;
    const auto image = emu::ElfImage::load(MICBOARD_FIRMWARE_ELF);
    size_t compared = 0;
    for (const auto& s : image.segments()) {
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            const uint64_t at = uint64_t{s.load_address} + i;
            if (at >= 0x08000000 && at < 0x08010000) {
                ASSERT_EQ(dumped[at - 0x08000000], s.bytes[i]) << "at " << std::hex << at;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0x4000u);
}

// A watchpoint on the tick counter stops as the first tick's handler writes it; a fifth
// watchpoint or a seventh breakpoint in flash is more than the chip's comparators.
TEST_F(EmuGdb, HardwareWatchpointsAndBreakpointsAtTheChipsCounts) {
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto r = gdb(emu.port, {"break main",
                                  "continue",
                                  "watch uwTick",
                                  "continue",
                                  "bt 1",
                                  "delete",
                                  "watch uwTick",
                                  "watch SystemCoreClock",
                                  "rwatch uwTickFreq",
                                  "awatch uwTickPrio",
                                  "watch *(int *)0x20000100",
                                  "continue",
                                  "delete",
                                  "break HAL_GetTick",
                                  "break HAL_IncTick",
                                  "break HAL_Delay",
                                  "break HAL_Init",
                                  "break SystemClock_Config",
                                  "break board_set_up",
                                  "break __io_putchar",
                                  "continue",
                                  "kill"});
    expect_all(r, {"Hardware watchpoint 2: uwTick", "Old value = 0", "New value = 1", "HAL_IncTick",
                   "Could not insert hardware watchpoint", "Could not insert hardware breakpoint"});
}

TEST_F(EmuGdb, DetachLeavesTheBoardRunningForTheNextDebugger) {
    EmulatorUnderDebug emu({"--blocks", "0"});
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto first = gdb(emu.port, {"break main", "continue", "delete", "detach"});
    expect_all(first, {"Breakpoint 1, main", "detached"});
    const auto second = gdb(emu.port, {"print (int)(uwTick > 0)", "kill"});
    expect_all(second, {"$1 = 1", "killed"});
    std::string rest;
    EXPECT_EQ(emu.finish(rest), 0) << rest;
}

// monitor reset halt: the core at the reset vector with the system timer off, and the run from
// there reaches main again.
TEST_F(EmuGdb, MonitorResetHaltStartsTheBoardAgain) {
    EmulatorUnderDebug emu;
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    const auto r =
        gdb(emu.port, {"break __io_putchar", "continue", "monitor reset halt",
                       "maintenance flush register-cache", "info symbol $pc",
                       "print/x *(unsigned *)0xE000E010", "break main", "continue", "kill"});
    expect_all(r, {"Breakpoint 1, __io_putchar", "the board was reset", "Reset_Handler in section",
                   "$1 = 0x0", "Breakpoint 2, main"});
}

// Ctrl-C while the board runs stops it with SIGINT.
TEST_F(EmuGdb, AnInterruptStopsTheRunningBoardWithSigint) {
    EmulatorUnderDebug emu({"--blocks", "0"});
    ASSERT_FALSE(emu.port.empty()) << emu.announced;
    // GDB interrupts itself a moment after the board starts running, as a person's Ctrl-C would.
    const auto r = gdb(emu.port, {"python import os, signal, threading; gdb.events.cont.connect("
                                  "lambda e: threading.Timer(0.3, lambda: os.kill(os.getpid(), "
                                  "signal.SIGINT)).start())",
                                  "continue", "print 40 + 2", "kill"});
    expect_all(r, {"Program received signal SIGINT", "$1 = 42"});
}

// A fault in the firmware: the debugger stops at the faulting instruction with a signal, then the
// firmware's own HardFault handler runs with the fault's status (UNDEFINSTR: CFSR bit 16;
// PRECISERR and BFARVALID: bits 9 and 15; FORCED: HFSR bit 30), and the backtrace goes through
// the exception frame.
TEST_F(EmuGdb, AGuestFaultStopsAtTheInstructionThenTheFirmwaresHandlerRuns) {
    struct Case {
        const char* instruction; // a 16-bit Thumb instruction put in SRAM
        const char* signal;
        const char* cfsr;
    };
    for (const Case& c : {Case{"0xde00", "SIGILL", "0x10000"},    // udf #0
                          Case{"0x6801", "SIGSEGV", "0x8200"}}) { // ldr r1, [r0]
        EmulatorUnderDebug emu;
        ASSERT_FALSE(emu.port.empty()) << emu.announced;
        const auto r =
            gdb(emu.port,
                {"break board_set_up", "continue",
                 "set {short}0x20020000 = " + std::string(c.instruction), "set $r0 = 0x30000000",
                 "set $lr = $pc | 1", "set $pc = 0x20020000", "continue", "print/x $pc",
                 "break HardFault_Handler", "continue", "print/x *(unsigned *)0xE000ED28",
                 "print/x *(unsigned *)0xE000ED2C", "bt", "kill"});
        expect_all(r, {std::string("Program received signal ") + c.signal, "$1 = 0x20020000",
                       "HardFault_Handler () at", std::string("$2 = ") + c.cfsr, "$3 = 0x40000000",
                       "<signal handler called>", "board_set_up"});
    }
}

} // namespace
