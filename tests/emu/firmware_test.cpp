// The firmware image end to end on the emulated board: its dumps against micboard-sim's for a
// replayed capture (byte for byte) and a test tone (frequency and level), the rates and pins it
// sets up, its start-up, captures that time out, and a guest fault, with the command line.
#include "emu_fixture.h"

#include "board.h"
#include "report.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "sine_fit.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace emu_test;
using test_support::run_process;
namespace fs = std::filesystem;

// One capture fills kWords words of PDM, and its dump has kRows rows and a closing line. The tests
// count blocks and lines in these two, so they follow the board's own sizes.
constexpr unsigned kWords = board::pdm_words_per_block;
constexpr unsigned kRows = board::pcm_samples_per_block;
// sim::Ticks counts periods of 96 MHz, so 96,000 of them make a millisecond.
constexpr double kTicksPerMs = 96'000;

// Puts the emulator and the image ahead of the options. The list is taken by value, so a test can
// hand the same options to sim_run and compare the two runs.
test_support::ProcessResult emu_run(std::vector<std::string> args) {
    args.insert(args.begin(), {MICBOARD_EMU, MICBOARD_FIRMWARE_ELF});
    return run_process(args);
}

test_support::ProcessResult sim_run(std::vector<std::string> args) {
    args.insert(args.begin(), MICBOARD_SIM);
    return run_process(args);
}

// Splits at '\n', which is dropped. A final newline adds no empty line, so "a\nb\n" gives two
// lines. A '\r' stays in its line, and the line that closes a dump is therefore "\r", not "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The first line where two dumps differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    const auto la = lines_of(a), lb = lines_of(b);
    // Runs to the end of the longer dump, so that a dump cut short shows as "(none)" against the
    // other's next line. The result is "none" when no line differs.
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)";
        const std::string y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) {
            return "line " + std::to_string(i + 1) + ": emulator \"" + x + "\", sim \"" + y + "\"";
        }
    }
    return "none";
}

// Tests that need the firmware image, each with a scratch directory. Without the image they are
// skipped, not failed: GTEST_SKIP in SetUp keeps the test's body from running.
class EmuFirmware : public test_support::ScratchDir {
  protected:
    void SetUp() override {
        test_support::ScratchDir::SetUp();
        if (!fs::exists(MICBOARD_FIRMWARE_ELF)) {
            GTEST_SKIP() << "no firmware image at " MICBOARD_FIRMWARE_ELF
                            " (build the firmware preset, or set MICBOARD_FIRMWARE_ELF)";
        }
    }

    // Writes the words low byte first, whatever the host's byte order. The name is fixed, so a
    // second call in the same test replaces the first capture.
    fs::path capture_file(const std::vector<uint16_t>& words) {
        const fs::path path = dir_ / "capture.pdm";
        std::ofstream out(path, std::ios::binary);
        for (const uint16_t w : words) {
            out.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
        }
        return path;
    }
};

TEST_F(EmuFirmware, AReplayedCaptureDumpsByteForByteAsMicboardSimDoes) {
    // A block of random words and one of a slow ramp in density (large and small magnitudes for
    // the float formatting), then half a block, which no capture takes: two dumps.
    std::vector<uint16_t> words;
    // The seed is fixed and std::mt19937 gives the same sequence on every standard library, so a
    // difference found once can be found again.
    std::mt19937 rng(7);
    for (unsigned i = 0; i < kWords; ++i) {
        words.push_back(static_cast<uint16_t>(rng()));
    }
    for (unsigned i = 0; i < kWords; ++i) {
        // The count of ones climbs from 1 at i = 0 to 14 in the last word. The run of ones is then
        // shifted by at most 16 - ones places, so it stays inside the 16 bits: 14 ones move by 0
        // to 2.
        const unsigned ones = 1 + 14 * i / kWords;
        words.push_back(static_cast<uint16_t>(((1u << ones) - 1) << (rng() % (17 - ones))));
    }
    words.insert(words.end(), kWords / 2, 0xAAAA);
    const std::vector<std::string> args{"--pdm", capture_file(words).string()};
    const auto emu = emu_run(args);
    const auto sim = sim_run(args);
    ASSERT_EQ(emu.exit_code, 0) << emu.err;
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
    EXPECT_EQ(emu.err, "");
    // Two whole blocks, each of kRows rows and its closing line. The half block at the end adds
    // nothing.
    EXPECT_EQ(lines_of(emu.out).size(), 2 * (kRows + 1));
    // Compared as a bool so that a failure prints the first differing line instead of two whole
    // dumps.
    EXPECT_TRUE(emu.out == sim.out) << first_difference(emu.out, sim.out);
}

// Per block: the sine's amplitude in the PCM column (past the filter's start) and the strongest
// bin of the magnitude column.
struct ToneBlock {
    double amplitude;
    double residual_rms;
    size_t peak_bin;
};

// Takes a dump apart block by block. f is the tone's frequency in cycles per PCM sample, not in
// Hz.
std::vector<ToneBlock> tone_blocks(const std::string& dump, double f) {
    const auto lines = lines_of(dump);
    std::vector<ToneBlock> blocks;
    // The same as start + kRows <= lines.size(): a block counts once all its rows are there, even
    // if its closing line is not. Each step passes kRows rows and that closing line.
    for (size_t start = 0; start + kRows < lines.size() + 1; start += kRows + 1) {
        std::vector<double> pcm;
        size_t peak = 0;
        double peak_magnitude = -1;
        for (size_t i = 0; i < kRows; ++i) {
            std::istringstream row(lines[start + i]);
            long word = 0, sample = 0;
            double magnitude = 0;
            row >> word >> sample >> magnitude;
            // The first 32 samples still hold the filter's start, which would spoil the fit and
            // its residual.
            if (i >= 32) {
                pcm.push_back(double(sample));
            }
            // Bin 0 is the mean, and for real samples the upper half of a spectrum mirrors the
            // lower, so neither is searched. With equal magnitudes the lowest bin wins. Starting
            // from -1 lets a magnitude of zero count too.
            if (i >= 1 && i < kRows / 2 && magnitude > peak_magnitude) {
                peak_magnitude = magnitude;
                peak = i;
            }
        }
        const auto fit = test_support::fit_sine(pcm, f, 2122358088.0 / 2147483648.0);
        blocks.push_back({fit.amplitude, fit.residual_rms, peak});
    }
    return blocks;
}

TEST_F(EmuFirmware, ATestToneAgreesWithMicboardSimInFrequencyAndLevel) {
    const std::vector<std::string> args{"--tone", "1000", "--level", "-26", "--blocks", "2"};
    const auto emu = emu_run(args);
    const auto sim = sim_run(args);
    ASSERT_EQ(emu.exit_code, 0) << emu.err;
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
    // Cycles per sample, the unit tone_blocks passes on to the fit.
    const double f = 1000.0 / board::pcm_rate_hz;
    const auto emu_blocks = tone_blocks(emu.out, f);
    const auto sim_blocks = tone_blocks(sim.out, f);
    ASSERT_EQ(emu_blocks.size(), 2u);
    ASSERT_EQ(sim_blocks.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        const ToneBlock& e = emu_blocks[b];
        const ToneBlock& s = sim_blocks[b];
        EXPECT_EQ(e.peak_bin, s.peak_bin) << "block " << b;
        // The bins divide the PCM rate into kRows steps, so the tone belongs in the bin nearest to
        // f * kRows. This catches a frequency error that both programs share, which the comparison
        // above can't.
        EXPECT_EQ(e.peak_bin, size_t(std::lround(1000.0 / board::pcm_rate_hz * kRows)));
        // 0.1 dB allows an amplitude ratio from about 0.989 to 1.012.
        EXPECT_NEAR(20 * std::log10(e.amplitude / s.amplitude), 0.0, 0.1) << "block " << b;
        // A sine's RMS is its amplitude over the square root of 2. 54 dB asks that it be about 501
        // times the RMS of what the fit leaves.
        EXPECT_GT(20 * std::log10(e.amplitude / std::sqrt(2) / e.residual_rms), 54.0)
            << "block " << b << ": what the fit leaves is noise only";
    }
}

// "key: 123.45 ..." -> 123.45
double figure(const std::string& report, const std::string& key) {
    // The two leading spaces and the colon tie the key to a whole label, so a key that is only the
    // tail of a longer label doesn't match.
    const size_t at = report.find("  " + key + ": ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << key << "\" in the report:\n" << report;
        // NaN fails every comparison, so the caller's check fails as well instead of passing on a
        // made-up number.
        return NAN;
    }
    // The 4 are the two spaces before the key and the ": " after it: for "PCM rate", 8 characters
    // long, the number starts 12 past the match. std::stod stops at the first character that isn't
    // part of a number, so a unit may follow.
    return std::stod(report.substr(at + key.size() + 4));
}

TEST_F(EmuFirmware, TheReportTellsTheRatesAndPinsTheFirmwareSetUp) {
    const auto r = emu_run({"--tone", "1000", "--blocks", "1", "--report"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct Expected {
        const char* key;
        double value;
        double tolerance; // relative
    };
    // The figures hang together: 32 MHz / 1000 - 1 = 31999 gives a 1 ms tick, 387096.77 / 64 =
    // 6048.39 is the PCM rate, and 32 MHz / 278 = 115107.9 is the baud rate. A tolerance of 0 asks
    // for the exact value.
    for (const Expected& e :
         {Expected{"SystemCoreClock", 32e6, 0}, Expected{"SysTick reload", 31999, 0},
          Expected{"SAI1 bit clock", 387096.77, 1e-4}, Expected{"PCM rate", 6048.39, 1e-4},
          Expected{"USART1 baud", 115107.9, 1e-4}}) {
        EXPECT_NEAR(figure(r.err, e.key), e.value, e.value * e.tolerance) << e.key;
    }
    const size_t pins_at = r.err.find("  pins: ");
    ASSERT_NE(pins_at, std::string::npos) << r.err;
    // Only the pins' line is searched, so a pin named elsewhere in the report can't satisfy the
    // checks.
    const std::string pins = r.err.substr(pins_at, r.err.find('\n', pins_at) - pins_at);
    // The space at the end of each entry closes the number: without it, "AF1" would also match
    // "AF13".
    for (const char* pin : {"PA8 AF13 ", "PB9 AF13 ", "PC3 AF13 ", "PB6 AF7 ", "PB7 AF7 ",
                            "PC2 AF5 ", "PA9 AF5 ", "PA10 AF10 "}) {
        EXPECT_NE(pins.find(pin), std::string::npos) << pin << " in " << pins;
    }
    EXPECT_GT(figure(r.err, "conversion kernel per PCM sample"), 0.0);
}

// Runs the chip inside the test instead of through the command line, so that it can stop at a
// symbol and read memory there.
TEST_F(EmuFirmware, StartUpFillsDataClearsBssAndEnablesTheFpuBeforeMain) {
    const emu::ElfImage image = load(MICBOARD_FIRMWARE_ELF);
    QuietMicrophone microphone;
    RecordingConsole console;
    emu::Chip chip(image, microphone, console, emu::ChipOptions{});
    emu::RunControl control(chip);
    // The stop is at main's entry: whatever memory holds here is the work of the start-up code
    // alone.
    control.debug_points().break_at(address_of(image, "main"));
    ASSERT_EQ(control.run(), emu::RunEnd::breakpoint) << chip.fault_message();

    // .data as stored in flash: the conversion table, in its stored form.
    const emu::Symbol table = image.find("T_0_1_2").value();
    for (const emu::Segment& s : image.segments()) {
        // A segment's bytes lie in the file at their offset from its run address, so the table is
        // looked up by where it runs, not by where flash stores it.
        if (table.address >= s.run_address && table.address < s.run_address + s.bytes.size()) {
            for (uint32_t i = 0; i < table.size; i += 4) {
                const size_t at = table.address - s.run_address + i;
                // Puts the little-endian word together. The top byte is widened to uint32_t first,
                // since shifting a promoted int by 24 would run into its sign bit from 0x80 up.
                const uint32_t stored = s.bytes[at] | (s.bytes[at + 1] << 8) |
                                        (s.bytes[at + 2] << 16) | (uint32_t{s.bytes[at + 3]} << 24);
                ASSERT_EQ(chip.read_word(table.address + i), stored) << "T_0_1_2 + " << i;
            }
        }
    }
    // The value the image starts with. The clock set-up runs only after main begins, and the
    // report shows 32 MHz once it has.
    EXPECT_EQ(chip.read_word(address_of(image, "SystemCoreClock")), 4'000'000u);
    EXPECT_EQ(chip.read_word(address_of(image, "uwTickPrio")), 16u);
    // .bss, over SRAM's power-on pattern: all zero.
    for (uint32_t a = address_of(image, "__bss_start__"); a < address_of(image, "__bss_end__");
         a += 4) {
        // read_word gives an optional, and an empty one doesn't equal 0, so an address that can't
        // be read fails here too.
        ASSERT_EQ(chip.read_word(a), 0u) << "at " << emu::hex32(a);
    }
    // A whole word is read, but the mask keeps only the byte at the symbol's own address; its
    // neighbours don't count.
    EXPECT_EQ(chip.read_word(address_of(image, "LT_Initialization")).value() & 0xFFu, 0u);
    EXPECT_TRUE(chip.core().fpu_enabled());

    // On to the first capture: the clock set-up has run its first floating-point instructions.
    control.debug_points().break_at(address_of(image, "HAL_SAI_Receive"));
    ASSERT_EQ(control.run(), emu::RunEnd::breakpoint) << chip.fault_message();
    // Both must hold a value before they are compared: dereferencing an empty optional below would
    // be undefined.
    ASSERT_TRUE(chip.tally().first_fp_pc.has_value());
    ASSERT_TRUE(chip.tally().fpu_enabled_cycle.has_value());
    EXPECT_LT(*chip.tally().fpu_enabled_cycle, chip.tally().first_fp_cycle);
}

// Where every capture times out (the crystal absent: SAI1's kernel clock never starts; or the
// bit clock stalled), the board still prints a full dump, of words it never got, a little over
// the capture's 1000 ms time-out after the capture began.
TEST_F(EmuFirmware, WhenEveryCaptureTimesOutTheDumpsStillCome) {
    // The board's condition, then the core clock and the clock source the firmware must end up
    // with under it.
    struct Case {
        bool crystal;
        bool stalled;
        uint32_t core_clock;
        const char* sysclk;
    };
    const emu::ElfImage image = load(MICBOARD_FIRMWARE_ELF);
    // Without the crystal the core stays on MSI at its 4 MHz. With it the core reaches 32 MHz, and
    // only the stalled bit clock keeps the words away. The time-out must come out the same at both
    // speeds.
    for (const Case& c :
         {Case{false, false, 4'000'000, "MSI"}, Case{true, true, 32'000'000, "HSE"}}) {
        QuietMicrophone microphone;
        RecordingConsole console;
        emu::ChipOptions options;
        options.hse_fitted = c.crystal;
        options.stall_clock = c.stalled;
        emu::Chip chip(image, microphone, console, options);
        emu::RunControl control(chip);
        const emu::BoardHarness harness(chip, {.blocks = 1, .words_per_block = kWords});
        control.debug_points().break_at(address_of(image, "HAL_SAI_Receive"));
        ASSERT_EQ(control.run(), emu::RunEnd::breakpoint) << chip.fault_message();
        // chip.now() counts picoseconds and the console's times count 96 MHz periods, so both are
        // turned into milliseconds before they are subtracted.
        const double capture_began_ms = double(chip.now()) / double(emu::kPicosPerMs);
        // The breakpoint has marked the start of the capture. Left in place, it could end the next
        // run at a later call, where power_off is expected.
        control.debug_points().clear_breakpoints();
        ASSERT_EQ(control.run(), emu::RunEnd::power_off) << chip.fault_message();
        EXPECT_EQ(chip.read_word(address_of(image, "SystemCoreClock")), c.core_clock);
        EXPECT_EQ(chip.rcc().sysclk_source(), c.sysclk);
        // Shows that the capture really timed out, and that the zeros in the dump are not words
        // the microphone sent.
        EXPECT_EQ(chip.sai().words_received(), 0u);

        const auto lines = lines_of(console.bytes);
        ASSERT_EQ(lines.size(), kRows + 1);
        for (size_t i = 0; i < kRows; ++i) {
            EXPECT_TRUE(lines[i].starts_with("0\t")) << i << ": " << lines[i];
        }
        EXPECT_EQ(lines.back(), "\r");
        // Measured from the entry of HAL_SAI_Receive to the first byte on the line. The 50 ms
        // above the time-out leave room for the work on the block and for sending that byte.
        const double delay_ms = double(console.times.front()) / kTicksPerMs - capture_began_ms;
        EXPECT_GT(delay_ms, 1000.0) << c.sysclk;
        EXPECT_LT(delay_ms, 1050.0) << c.sysclk;
    }
}

// Each address must end the run with exit 70 and one line that names the access, the fault status
// and the handler the core was in.
TEST_F(EmuFirmware, AGuestFaultIsReportedInOneLineNotHungOn) {
    const emu::ElfImage image = load(MICBOARD_FIRMWARE_ELF);
    // Looked up in the image because a rebuild can move the variable. The message shows the
    // address with its "0x"; the option gets it without, hence substr(2) below.
    const std::string tick = emu::hex32(address_of(image, "uwTick"));
    struct Case {
        std::string address;
        std::vector<std::string> says;
    };
    // A console write, and the system timer's variable, which the start-up clears first.
    // The firmware leaves BusFault disabled: HardFault, FORCED (HFSR bit 30), with PRECISERR and
    // BFARVALID (CFSR bits 9 and 15).
    const std::string taken =
        "taken as HardFault (CFSR 0x00008200 PRECISERR|BFARVALID, HFSR 0x40000000 FORCED)";
    const std::string in_handler = "in exception 3 (HardFault), in the HardFault handler";
    for (const Case& c :
         {Case{"40013828", {"bus error injected on the write to 0x40013828", taken, in_handler}},
          Case{tick.substr(2),
               {"bus error injected on the write to " + tick, taken, in_handler}}}) {
        const auto r = emu_run({"--tone", "1000", "--inject-fault", c.address});
        EXPECT_EQ(r.exit_code, 70) << r.err;
        EXPECT_EQ(r.out, "") << "no console byte ever left";
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        for (const std::string& part : c.says) {
            EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        }
    }
}

TEST_F(EmuFirmware, BadCommandLinesAreRefusedInOneLine) {
    const std::string text_file = (dir_ / "notes.txt").string();
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the emulator opens it.
    std::ofstream(text_file) << "not an image\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    // The exit codes tell the two kinds of refusal apart, with the numbers of sysexits.h: 64 for a
    // wrong command line, 66 for an input file that can't be used.
    for (const Case& c : {Case{{MICBOARD_EMU}, 64},
                          Case{{MICBOARD_EMU, MICBOARD_FIRMWARE_ELF, "--blocks", "many"}, 64},
                          Case{{MICBOARD_EMU, MICBOARD_FIRMWARE_ELF, "--inject-fault", "zz"}, 64},
                          Case{{MICBOARD_EMU, MICBOARD_FIRMWARE_ELF, "--tone", "5000000"}, 64},
                          // Beyond what board time can count.
                          Case{{MICBOARD_EMU, MICBOARD_FIRMWARE_ELF, "--stall-limit", "inf"}, 64},
                          Case{{MICBOARD_EMU, text_file}, 66}}) {
        const auto r = run_process(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
}

// The report without what depends on skipping polling loops (the run/waited split, the speed).
std::string figures_of(const std::string& report) {
    std::string kept;
    for (const std::string& line : lines_of(report)) {
        // The first two labels are looked for anywhere in the line, the last two only at its
        // start. All other lines are kept and must agree between the runs.
        if (line.find("run by the emulator:") == std::string::npos &&
            line.find("waited (polling skipped):") == std::string::npos &&
            line.find("  fast-forward: ") != 0 && line.find("  speed: ") != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(EmuFirmware, SkippingPollingLoopsChangesNothingTheBoardDoes) {
    std::vector<uint16_t> words(2 * kWords);
    std::mt19937 rng(3);
    for (auto& w : words) {
        w = static_cast<uint16_t>(rng());
    }
    const std::string capture = capture_file(words).string();
    // Four ways to wait: captures that succeed from a tone and from a file, and captures that time
    // out with the bit clock stalled or the crystal absent.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--tone", "1000", "--blocks", "1"},
          std::vector<std::string>{"--pdm", capture},
          std::vector<std::string>{"--stall-clock", "--blocks", "1"},
          std::vector<std::string>{"--no-hse", "--blocks", "1"}}) {
        std::vector<std::string> with_report = args;
        with_report.push_back("--report");
        const auto fast = emu_run(with_report);
        // Added after the first run, so the two command lines differ in this option alone.
        with_report.push_back("--no-fast-forward");
        const auto plain = emu_run(with_report);
        ASSERT_EQ(fast.exit_code, 0) << args[0] << ": " << fast.err;
        ASSERT_EQ(plain.exit_code, 0) << args[0] << ": " << plain.err;
        EXPECT_TRUE(fast.out == plain.out)
            << args[0] << ": " << first_difference(fast.out, plain.out);
        EXPECT_EQ(figures_of(fast.err), figures_of(plain.err)) << args[0];
        // Makes sure that loops were in fact skipped; otherwise the comparison would be of two
        // plain runs and prove nothing.
        EXPECT_GT(figure(fast.err, "fast-forward"), 0.0) << args[0];
    }
}

TEST_F(EmuFirmware, ARunWithoutConsoleOutputForTheStallLimitEndsNamingWhereTheCoreIs) {
    // Every capture times out after 1000 ms: silence longer than half a second is a stall.
    const auto stalled = emu_run({"--stall-clock", "--stall-limit", "0.5"});
    EXPECT_EQ(stalled.exit_code, 70) << stalled.err;
    EXPECT_EQ(lines_of(stalled.err).size(), 1u) << stalled.err;
    EXPECT_NE(stalled.err.find("no console byte for 0.5 s"), std::string::npos) << stalled.err;
    // Where in the capture's wait the limit falls depends on the cycle it falls on: the receive
    // loop itself or one of the port functions it polls.
    const bool in_capture_wait =
        stalled.err.find("HAL_SAI_Receive") != std::string::npos ||
        stalled.err.find("(hal::port::sai_rx_ready(") != std::string::npos ||
        stalled.err.find("(hal::port::waiting()") != std::string::npos;
    EXPECT_TRUE(in_capture_wait) << stalled.err;
}

TEST_F(EmuFirmware, AnInjectedFaultTheRunNeverReachesIsToldAtTheEnd) {
    // 0x20020000 lies in SRAM but is an address this run doesn't touch. The fault stays unused, so
    // the run ends normally with exit 0 and only a note on standard error.
    const auto r = emu_run({"--tone", "1000", "--blocks", "1", "--inject-fault", "20020000"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("the run never accessed 0x20020000"), std::string::npos) << r.err;
}

TEST_F(EmuFirmware, TheRegisterTraceNamesEachAccessAndTheCodeThatMadeIt) {
    const fs::path log = dir_ / "trace.log";
    const auto r = emu_run(
        {"--tone", "1000", "--blocks", "1", "--trace", "usart1,rcc", "--trace-file", log.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // 0x116 is 278, the divider that makes 115107.9 baud from 32 MHz, and 0x30 is the character
    // '0' of the dump.
    for (const char* expected : {"USART1 BRR <- 0x00000116", "USART1 TDR <- 0x00000030",
                                 "(HAL_UART_Transmit", "RCC CR -> ", "polling loop: "}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(text.find("  SAI1 "), std::string::npos) << "only the peripherals asked for";
}

// Each image refused in one line with exit 66, quickly and in little memory, before anything
// the headers promise is allocated.
TEST_F(EmuFirmware, ImagesThatCannotBeTrustedAreRefusedInOneLine) {
    std::ifstream in(MICBOARD_FIRMWARE_ELF, std::ios::binary);
    const std::vector<char> good{std::istreambuf_iterator<char>(in), {}};
    // Copies the four bytes because a field in a byte buffer need not be aligned for uint32_t. The
    // value comes out in the host's byte order, which has to be little-endian like the file's.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, good.data() + at, 4);
        return v;
    };
    // Offset 28 of a 32-bit ELF header holds e_phoff, where the program headers start.
    const uint32_t phoff = u32(28);
    // The program headers: the .data image in flash is the one that runs in SRAM.
    size_t code_header = 0, data_header = 0;
    // e_phnum is the halfword at offset 44, so the upper half of the word read there is masked
    // off. Each 32-bit program header takes 32 bytes.
    for (size_t i = 0; i < (u32(44) & 0xFFFF); ++i) {
        const size_t ph = phoff + 32 * i;
        // Only PT_LOAD (1) segments with bytes in the file count, which leaves out one that is all
        // .bss. The word at +8 is the run address: from 0x20000000 up it is SRAM, below that it is
        // code.
        if (u32(ph) == 1 && u32(ph + 16) != 0) {
            (u32(ph + 8) >= 0x20000000 ? data_header : code_header) = ph;
        }
    }
    // Offset 0 is the ELF header itself, so 0 can stand for "not found".
    ASSERT_NE(code_header, 0u);
    ASSERT_NE(data_header, 0u);
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes; // written there, little-endian
    };
    // The offsets are the format's own: 42 and 46 are the entry sizes of the program and section
    // headers, +12 in a program header is the load address and +16 the size in the file. The bytes
    // 0, 0, 0, 0x10 make that size 0x10000000, or 256 MiB.
    const Case cases[] = {
        {"no program header entry size, 65535 entries", 42, {0, 0, 0xFF, 0xFF}},
        {"no section header entry size", 46, {0, 0}},
        {".data's segment made PT_NULL", data_header, {0, 0, 0, 0}},
        {"code to load outside flash", code_header + 12, {0, 0, 0, 0x30}},
        {"a segment past the end of the file", code_header + 16, {0, 0, 0, 0x10}},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so a refusal can only come from that one change.
        std::vector<char> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<ptrdiff_t>(c.at));
        const fs::path path = dir_ / "bad.elf";
        std::ofstream(path, std::ios::binary)
            .write(bad.data(), static_cast<std::streamsize>(bad.size()));
        const auto r = run_process({MICBOARD_EMU, path.string(), "--blocks", "1"});
        EXPECT_EQ(r.out, "") << c.name << ": refused before the board ran";
        EXPECT_EQ(r.exit_code, 66) << c.name << ": " << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << c.name << ": " << r.err;
    }
    const auto missing = run_process({MICBOARD_EMU, (dir_ / "none.elf").string()});
    EXPECT_EQ(missing.exit_code, 66) << missing.err;
    EXPECT_NE(missing.err.find("cannot read the image"), std::string::npos) << missing.err;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in kB, so the limit is 1 GiB. For children it is the largest single
    // process already waited for, not a sum.
    EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "kB at most of any run so far";
}

// The console is the program's output: a full disk or a reader that goes away ends the run with
// one line and exit 73, as in every host program.
TEST_F(EmuFirmware, AFailedConsoleWriteEndsWithExit73) {
    for (const char* redirection : {"> /dev/full", "| head -c 10 > /dev/null"}) {
        // sh takes the arguments after the script as $0 and $1, so the paths need no quoting of
        // their own. The status is echoed to standard error inside the braces because the
        // pipeline's own status would be that of head.
        const std::string script =
            std::string("{ \"$0\" \"$1\" --tone 1000 --blocks 2; echo status $? >&2; } ") +
            redirection;
        const auto r = run_process({"/bin/sh", "-c", script, MICBOARD_EMU, MICBOARD_FIRMWARE_ELF});
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 2u) << redirection << ": " << r.err;
        EXPECT_NE(lines[0].find("cannot write standard output"), std::string::npos) << lines[0];
        // A run killed by SIGPIPE would show 141 (128 + 13) when head goes away; 73 means the
        // emulator saw the write fail and ended by itself.
        EXPECT_EQ(lines[1], "status 73") << redirection;
    }
}

} // namespace
