// The core around the CPU emulator, on small guest programs (guests/): exception entry and return
// with both frame sizes and the stack-alignment flag, the system timer's period and WFI, the
// vector table through VTOR, priorities and pre-emption, a peripheral's interrupt line, and the
// guest faults the run stops on.
#include "emu_fixture.h"

#include <memory>
#include <optional>

namespace {

using namespace emu_test;

struct GuestRun {
    explicit GuestRun(const std::string& name) : image(load(guest(name))) {
        chip = std::make_unique<emu::Chip>(image, microphone, console, emu::ChipOptions{});
        control = std::make_unique<emu::RunControl>(*chip);
    }
    uint32_t word(const std::string& symbol, uint32_t index = 0) const {
        return chip->read_word(address_of(image, symbol) + 4 * index).value_or(0xDEADDEAD);
    }

    emu::ElfImage image;
    QuietMicrophone microphone;
    RecordingConsole console;
    std::unique_ptr<emu::Chip> chip;
    std::unique_ptr<emu::RunControl> control;
};

TEST(EmuCore, ExceptionFramesWithAndWithoutTheFpuContextAndTheAlignmentFlag) {
    GuestRun run("exceptions");
    run.control->debug_points().break_at(address_of(run.image, "done"));
    ASSERT_EQ(run.control->run(), emu::RunEnd::breakpoint) << run.chip->fault_message();
    ASSERT_EQ(run.word("count"), 9u);

    struct Phase {
        uint32_t exc_return;
        uint32_t frame; // where the frame lies: the stack top 0x20030000 less the frame
        bool realigned;
    };
    const Phase phases[3] = {
        {0xFFFFFFF9, 0x2002FFE0, false}, // 8 words
        {0xFFFFFFE9, 0x2002FF98, false}, // 26 words: S0-S15, FPSCR and a reserved word too
        {0xFFFFFFE9, 0x2002FF90, true},  // from 0x2002FFFC, aligned down to 8 bytes
    };
    for (uint32_t i = 1; i <= 9; ++i) {
        const Phase& p = phases[(i - 1) / 3];
        EXPECT_EQ(run.word("exc_return_log", i), p.exc_return) << "interrupt " << i;
        EXPECT_EQ(run.word("frame_log", i), p.frame) << "interrupt " << i;
        const uint32_t xpsr = run.word("stacked_xpsr_log", i);
        EXPECT_EQ((xpsr >> 9) & 1u, p.realigned ? 1u : 0u) << "interrupt " << i;
        EXPECT_EQ(xpsr & 0x1FFu, 0u) << "interrupt " << i << ": taken from thread mode";
        EXPECT_NE(xpsr & (1u << 24), 0u) << "interrupt " << i << ": the Thumb bit";
    }
    // A tick every 200 core clocks: the ninth comes 1800 clocks after the timer started, and the
    // thread slept in WFI in between.
    EXPECT_GE(run.chip->clock().cycles(), 1800u);
    EXPECT_LT(run.chip->clock().cycles(), 2000u);
    EXPECT_GT(run.chip->tally().sleep_cycles, 1200u);
    EXPECT_EQ(run.chip->core().exceptions_taken(), 9u);
}

// A basic frame is 8-byte aligned only while CCR.STKALIGN is set; the return undoes either.
TEST(EmuCore, StackAlignmentOnEntryFollowsCcrStkalign) {
    struct Case {
        int number;
        uint32_t frame; // 0x2002FFFC less the 32-byte frame, aligned down or not
        uint32_t realigned;
    };
    for (const Case c : {Case{1, 0x2002FFDC, 0}, Case{2, 0x2002FFD8, 1}}) {
        GuestRun run("stkalign_" + std::to_string(c.number));
        run.control->debug_points().break_at(address_of(run.image, "done"));
        ASSERT_EQ(run.control->run(), emu::RunEnd::breakpoint) << run.chip->fault_message();
        EXPECT_EQ(run.word("frame"), c.frame) << c.number;
        EXPECT_EQ((run.word("stacked_xpsr") >> 9) & 1u, c.realigned) << c.number;
        EXPECT_EQ(run.word("sp_after"), 0x2002FFFCu) << c.number;
    }
}

TEST(EmuCore, PrioritiesDecideWhatPreemptsAndADisabledLineStaysPending) {
    GuestRun run("priorities");
    run.control->debug_points().break_at(address_of(run.image, "done"));
    ASSERT_EQ(run.control->run(), emu::RunEnd::breakpoint) << run.chip->fault_message();
    const uint32_t log = run.word("log");
    const std::string order{static_cast<char>(log), static_cast<char>(log >> 8),
                            static_cast<char>(log >> 16), static_cast<char>(log >> 24)};
    EXPECT_EQ(order, "S5s6");
    EXPECT_EQ(run.word("irq5_exc_return"), 0xFFFFFFF1u) << "IRQ 5 nests in a handler";
    EXPECT_EQ(run.word("pending_after") & 0xE0u, 0x80u) << "IRQ 7 pending, 5 and 6 served";
}

TEST(EmuCore, APeripheralsInterruptIsTakenOnceArmedAndEnabledWhicheverComesLast) {
    GuestRun run("lines");
    run.control->debug_points().break_at(address_of(run.image, "done"));
    ASSERT_EQ(run.control->run(), emu::RunEnd::breakpoint) << run.chip->fault_message();
    EXPECT_EQ(run.word("taken_while_disabled"), 1u) << "armed but disabled: not taken";
    EXPECT_EQ(run.word("count"), 2u) << "taken as CR1 armed it, then as the NVIC enabled it";
}

// Faults the core takes go to the HardFault handler (none of these programs enables another),
// whose loop ends the run with the fault and its status: CFSR and HFSR bits as the architecture
// numbers them (UNDEFINSTR 16, NOCP 19, PRECISERR 9, BFARVALID 15; FORCED 30).
TEST(EmuCore, GuestFaultsStopTheRunWithWhatHappened) {
    struct Case {
        int number;
        std::vector<std::string> says;
    };
    const std::string in_handler = "then the guest loops forever on a branch to itself in "
                                   "exception 3 (HardFault), in the HardFault handler";
    const Case cases[] = {
        {1,
         {"read of 4 bytes at 0x30000000, where there is no memory at PC 0x",
          "taken as HardFault (CFSR 0x00008200 PRECISERR|BFARVALID, HFSR 0x40000000 FORCED)",
          in_handler}},
        {2, {"read of 4 bytes at 0x58000048 (RCC +0x048), where no model has a register"}},
        {3, {"write of 4 bytes to 0x40000000, where no peripheral model has a register"}},
        {4,
         {"undefined instruction at PC 0x", "(bad)",
          "taken as HardFault (CFSR 0x00010000 UNDEFINSTR, HFSR 0x40000000 FORCED)", in_handler}},
        {5,
         {"floating-point instruction ee00 0a10 before the FPU was enabled (CPACR "
          "0x00000000)",
          "taken as HardFault (CFSR 0x00080000 NOCP, HFSR 0x40000000 FORCED)", in_handler}},
        {6, {"write of 4 bytes to 0x08000100, in flash"}},
        {7,
         {"the guest loops forever on a branch to itself in exception 15 (SysTick), in the "
          "HardFault handler"}},
        {8, {"exception return with 0xfffffff5, not a valid EXC_RETURN value"}},
        {9, {"WFI with no interrupt that could ever wake the core"}},
        {10, {"the guest loops forever on a branch to itself in thread mode"}},
    };
    for (const Case& c : cases) {
        GuestRun run("fault_" + std::to_string(c.number));
        EXPECT_EQ(run.control->run(), emu::RunEnd::fault) << "case " << c.number;
        const std::string& message = run.chip->fault_message();
        for (const std::string& part : c.says) {
            EXPECT_NE(message.find(part), std::string::npos)
                << "case " << c.number << ": " << message;
        }
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(EmuCore, FaultsAreTakenThroughTheVectorTableAndTheirHandlersReturn) {
    GuestRun run("fault_handlers");
    run.control->debug_points().break_at(address_of(run.image, "done"));
    ASSERT_EQ(run.control->run(), emu::RunEnd::breakpoint) << run.chip->fault_message();
    ASSERT_EQ(run.word("entries"), 3u);
    struct Entry {
        const char* at; // the faulting instruction, as stacked
        uint32_t cfsr, hfsr;
        std::optional<uint32_t> bfar;
        uint32_t ipsr;
    };
    constexpr uint32_t kUndefinstr = 1u << 16, kPreciserr = 1u << 9, kBfarvalid = 1u << 15;
    constexpr uint32_t kDivbyzero = 1u << 25, kForced = 1u << 30;
    const Entry expected[] = {
        {"undefined_at", kUndefinstr, 0, std::nullopt, 6},                 // enabled: UsageFault
        {"bad_read_at", kPreciserr | kBfarvalid, kForced, 0x30000000u, 3}, // escalated
        {"divide_at", kDivbyzero, 0, std::nullopt, 6},
    };
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        const Entry& e = expected[i];
        EXPECT_EQ(run.word("log", 5 * i), address_of(run.image, e.at)) << e.at;
        EXPECT_EQ(run.word("log", 5 * i + 1), e.cfsr) << e.at;
        EXPECT_EQ(run.word("log", 5 * i + 2), e.hfsr) << e.at;
        if (e.bfar) {
            EXPECT_EQ(run.word("log", 5 * i + 3), *e.bfar) << e.at;
        }
        EXPECT_EQ(run.word("log", 5 * i + 4), e.ipsr) << e.at;
    }
    EXPECT_EQ(run.word("quotient"), 0u) << "without the trap a division by zero gives 0";
}

} // namespace
