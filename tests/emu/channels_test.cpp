// The guest's own output channels (semihosting, the ITM's stimulus port 0) and its cycle counter,
// on a guest program that uses each the way firmware does, first before it is switched on.
#include "emu_fixture.h"
#include "run_process.h"
#include "scratch_dir.h"

#include <sstream>

namespace {

using namespace emu_test;

struct ChannelsRun {
    explicit ChannelsRun(int exit_case)
        : image(load(guest("channels_" + std::to_string(exit_case)))) {
        emu::ChipOptions options;
        options.semihosting_out = &semihosting;
        options.itm_out = &itm;
        chip = std::make_unique<emu::Chip>(image, microphone, console, options);
        control = std::make_unique<emu::RunControl>(*chip);
    }
    uint32_t word(const std::string& symbol) const {
        return chip->read_word(address_of(image, symbol)).value_or(0xDEADDEAD);
    }

    emu::ElfImage image;
    QuietMicrophone microphone;
    RecordingConsole console;
    std::ostringstream semihosting, itm;
    std::unique_ptr<emu::Chip> chip;
    std::unique_ptr<emu::RunControl> control;
};

TEST(EmuChannels, SemihostingItmAndTheCycleCounterWorkOnlyOnceSwitchedOn) {
    ChannelsRun run(1);
    ASSERT_EQ(run.control->run(), emu::RunEnd::power_off) << run.chip->fault_message();
    EXPECT_EQ(run.semihosting.str(), "hello from semihosting\n!written\n");
    EXPECT_EQ(run.word("stderr_left"), 0u) << "all 8 bytes written";
    EXPECT_EQ(run.word("file_left"), 8u) << "a handle never opened takes nothing";
    // Neither the byte before TRCENA nor the one while TCR was locked; nothing of port 1.
    EXPECT_EQ(run.itm.str(), "itm: ABCD!\n");
    EXPECT_EQ(run.word("gated_cycles"), 0u) << "CYCCNTENA alone, without TRCENA";
    // One cycle an instruction: the first read and the MOVS, then 100 times SUBS and BNE.
    EXPECT_EQ(run.word("loop_cycles"), 1u + 1u + 100u * 2u);
    ASSERT_TRUE(run.chip->semihosting_exit());
    EXPECT_TRUE(run.chip->semihosting_exit()->clean());
    EXPECT_EQ(run.console.bytes, "") << "semihosting is not the board's console";
}

TEST(EmuChannels, AnExitForAnyOtherReasonEndsTheRunAsAFault) {
    ChannelsRun run(2);
    ASSERT_EQ(run.control->run(), emu::RunEnd::fault);
    EXPECT_NE(run.chip->fault_message().find(
                  "the guest ended through semihosting with reason 0x20023 (RunTimeErrorUnknown)"),
              std::string::npos)
        << run.chip->fault_message();
}

// As the emulator's user sees them: semihosting on standard error, the ITM there too or in the
// file --itm names (replaced whole at the end), and the guest's exit as the exit code.
class ChannelsCommand : public test_support::ScratchDir {};

TEST_F(ChannelsCommand, TheChannelsReachStandardErrorOrTheItmFileAndTheExitCodeFollowsTheGuest) {
    using test_support::read_text;
    struct Case {
        int exit_case;
        bool itm_file;
        int exit_code;
        std::string on_stderr;
    };
    const Case cases[] = {
        {1, true, 0, "hello from semihosting\n!written\n"},
        {1, false, 0, "itm: ABCD!\n"},
        {2, true, 70, "guest fault: the guest ended through semihosting with reason 0x20023"},
    };
    for (const Case& c : cases) {
        test_support::write_text(path("itm.log"), "yesterday");
        std::vector<std::string> argv = {
            MICBOARD_EMU, guest("channels_" + std::to_string(c.exit_case)), "--tone", "1000"};
        if (c.itm_file) {
            argv.insert(argv.end(), {"--itm", path("itm.log").string()});
        }
        const auto r = test_support::run_process(argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << r.err;
        EXPECT_EQ(read_text(path("itm.log")), c.itm_file ? "itm: ABCD!\n" : "yesterday");
        EXPECT_EQ(r.out, "") << "standard output is the board's console";
    }
    const auto refused = test_support::run_process(
        {MICBOARD_EMU, guest("channels_1"), "--tone", "1000", "--itm", guest("channels_1")});
    EXPECT_EQ(refused.exit_code, 64) << refused.err;
}

} // namespace
