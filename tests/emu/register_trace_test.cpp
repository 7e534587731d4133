// --trace's lines for a guest whose accesses are known: each at the time and PC of its own
// instruction (one cycle an instruction at the reset clock, MSI's 4 MHz: 250 ns each), a byte or
// halfword with the lane of the register it reaches, the core's registers by name.
#include "emu_fixture.h"

#include <cstdio>
#include <sstream>

namespace {

using namespace emu_test;

TEST(EmuTrace, EachAccessHasItsInstructionsTimeAndPcAndAByteOrHalfwordItsLane) {
    const emu::ElfImage image = load(guest("trace"));
    QuietMicrophone microphone;
    RecordingConsole console;
    emu::Chip chip(image, microphone, console, emu::ChipOptions{});
    emu::RunControl control(chip);
    std::ostringstream out;
    emu::RegisterTrace trace(out, image, {"scs"});
    chip.set_trace(&trace);
    control.debug_points().break_at(address_of(image, "done"));
    ASSERT_EQ(control.run(), emu::RunEnd::breakpoint) << chip.fault_message();

    struct Line {
        const char* at; // the instruction's label
        int index;      // its place in the code from reset
        const char* access;
    };
    const Line expected[] = {
        {"byte_at", 2, "SCS SHPR3[31:24] <- 0xf0"},
        {"halfword_at", 4, "SCS NVIC_IPR0[31:16] <- 0x3020"},
        {"word_at", 6, "SCS NVIC_ISER0 <- 0x00000021"},
        {"read_at", 7, "SCS SHCSR -> 0x00000000"},
    };
    std::istringstream lines(out.str());
    for (const Line& e : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no line for " << e.at << " in\n" << out.str();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%14.6f ms  0x%08x", e.index * 250e-6,
                      address_of(image, e.at));
        EXPECT_EQ(line.rfind(stamp, 0), 0u) << e.at << ": " << line;
        EXPECT_NE(line.find(std::string("  ") + e.access), std::string::npos) << line;
    }
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

} // namespace
