// micboard-sim end to end: the bytes it prints for a replayed capture, a stalled clock, a test
// tone and a pseudo-terminal, and how it refuses bad options.
#include "block_dump.h"
#include "board.h"
#include "pdm2pcm_glo.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "sine_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test_support::fit_sine;
using test_support::run_process;
using test_support::SineFit;
namespace fs = std::filesystem;

// One block is 1024 words of 16 bits. Decimation by 64 uses four words for each PCM sample, which
// makes 256 samples.
constexpr unsigned kWords = board::pdm_words_per_block;
constexpr unsigned kRows = BLOCK_DUMP_ROWS;

// Runs the built simulator as a separate process and compares its output with what the firmware's
// own conversion code gives for the same words. Files go into the scratch directory dir_.
class MicboardSim : public test_support::ScratchDir {
  protected:
    // A capture file of n seeded random words.
    fs::path capture_file(size_t n, std::vector<uint16_t>& words) {
        // The fixed seed gives the same words on every run, so a mismatch can be reproduced. The
        // generator's 32-bit values are cut to their low 16 bits.
        std::mt19937 rng(42);
        words.resize(n);
        for (auto& w : words) {
            w = static_cast<uint16_t>(rng());
        }
        const fs::path path = dir_ / "capture.pdm";
        // The words go out in the host's byte order, two bytes each. The stream is a temporary, so
        // the file is flushed and closed by the end of this statement, before the simulator opens
        // it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(n * 2));
        return path;
    }

    static test_support::ProcessResult sim(std::vector<std::string> args) {
        // run_process executes its first argument, so the program's path has to come before the
        // options.
        args.insert(args.begin(), MICBOARD_SIM);
        return run_process(args);
    }
};

// What the board prints for one captured block, converted and transformed as it does.
std::string expected_dump(const uint16_t* words) {
    // A fresh handle for each block: no filter state is carried over, so every dump begins with
    // the filter's start-up. Tests that measure a signal have to skip those first samples.
    PDM_Filter_Handler_t h{};
    h.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    h.endianness = PDM_FILTER_ENDIANNESS_BE;
    h.high_pass_tap = 2122358088u;
    h.in_ptr_channels = 1;
    h.out_ptr_channels = 1;
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_64, kRows, 1};
    PDM_Filter_setConfig(&h, &config);
    int16_t pcm[kRows];
    PDM_Filter(words, pcm, &h);
    float sound[kRows], output[kRows];
    block_dump_spectrum(pcm, sound, output);
    std::string text;
    char line[64];
    // Row i pairs word i with sample i, although a sample is made from four words: the word column
    // shows only the first kRows words of the block.
    for (unsigned i = 0; i < kRows; ++i) {
        std::snprintf(line, sizeof line, "%d\t%d\t%f\r\n", words[i], pcm[i],
                      static_cast<double>(output[i]));
        text += line;
    }
    // An empty line closes each dump, which makes it kRows + 1 lines long.
    return text + "\r\n";
}

// Splits at the newline only, so each line keeps its carriage return and a dump's closing line
// reads "\r". The final newline adds no extra entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(MicboardSim, ReplaysACaptureFileBlockByBlockAndPowersOffAfterTheLastWholeOne) {
    std::vector<uint16_t> words;
    // Two and a half blocks, 2560 words: the last 512 do not fill a block and must not be printed.
    const fs::path file = capture_file(2 * kWords + kWords / 2, words);
    const auto r = sim({"--pdm", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected_dump(&words[0]) + expected_dump(&words[kWords]));
    EXPECT_EQ(r.err, "");
}

TEST_F(MicboardSim, BlocksLimitsTheDumpsOfAReplay) {
    std::vector<uint16_t> words;
    // Three blocks are there to replay, so stopping after one dump is the option's doing and not
    // the end of the file.
    const fs::path file = capture_file(3 * kWords, words);
    const auto r = sim({"--pdm", file.string(), "--blocks", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected_dump(&words[0]));
}

TEST_F(MicboardSim, StalledClockStillGivesFullDumps) {
    const auto r = sim({"--stall-clock", "--blocks", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u * (kRows + 1));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Counting from 0, line kRows of each dump is its closing empty line; the others are rows.
        if (i % (kRows + 1) == kRows) {
            EXPECT_EQ(lines[i], "\r");
        } else {
            EXPECT_TRUE(lines[i].starts_with("0\t")) << "no word ever arrived: " << lines[i];
            EXPECT_TRUE(lines[i].ends_with("\r"));
        }
    }
}

TEST_F(MicboardSim, HearsATestToneAtItsFrequencyAndLevel) {
    const auto r = sim({"--tone", "1000", "--level", "-26", "--blocks", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u * (kRows + 1));

    // The tone in cycles per PCM sample: about 1000 / 6048 = 0.165.
    const double f = 1000.0 / board::pcm_rate_hz;
    for (unsigned block = 0; block < 3; ++block) {
        std::vector<double> pcm;
        for (unsigned i = 32; i < kRows; ++i) { // past each block's filter start-up
            // The second column: conversion starts after the row's first tab and stops at the next
            // one.
            pcm.push_back(std::stod(lines[block * (kRows + 1) + i].substr(
                lines[block * (kRows + 1) + i].find('\t') + 1)));
        }
        // The last argument is the high-pass tap used in expected_dump as a fraction of 2^31,
        // about 0.9883. The two have to change together.
        const SineFit fit = fit_sine(pcm, f, 2122358088.0 / 2147483648.0);
        // -26 dBFS + 1 dB of gain, less the sinc^3 droop of the decimation at 1 kHz.
        const double x = std::numbers::pi * 1000.0 / board::pdm_bit_rate_hz;
        // At 387,096.77 bits a second x is about 0.0081 and the droop about 0.873, or 1.2 dB.
        // Without it the 0.1 dB tolerance below could not be met.
        const double droop = std::pow(std::sin(64 * x) / (64 * std::sin(x)), 3);
        // A peak amplitude in PCM counts: 32768 x 0.0562 x 0.873, about 1608.
        const double expected = 32768.0 * std::pow(10.0, -25.0 / 20) * droop;
        EXPECT_NEAR(20 * std::log10(fit.amplitude / expected), 0.0, 0.1) << "block " << block;
        // What is left is noise, about -82 dBFS: the sinc^3 decimation folds the one-bit stream's
        // shaped noise from above the band back into it, whatever the modulator's order.
        EXPECT_GT(20 * std::log10(fit.amplitude / std::sqrt(2) / fit.residual_rms), 54.0)
            << "block " << block;
    }
}

TEST_F(MicboardSim, SerialPtyCarriesTheSameBytes) {
    std::vector<uint16_t> words;
    const fs::path file = capture_file(2 * kWords, words);
    const fs::path err_path = dir_ / "stderr";

    // Standard error goes to a file because the terminal's path is announced there and has to be
    // read while the program is still running.
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err_fd, 0);
    test_support::BackgroundProcess sim({MICBOARD_SIM, "--serial-pty", "--pdm", file.string()},
                                        {.err = err_fd});
    close(err_fd);
    std::string path;
    // Tries up to 500 times, 10 ms apart, so about five seconds of waiting. The file is opened
    // anew each time and only its first line is looked at.
    for (int i = 0; i < 500 && path.empty(); ++i) {
        std::ifstream err(err_path);
        std::string line;
        if (std::getline(err, line) && line.find("/dev/pts/") != std::string::npos) {
            path = line.substr(line.find("/dev/pts/"));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_FALSE(path.empty()) << "no pseudo-terminal announced";
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file and a read error both count as the end, since a terminal whose other side
        // has closed may report either.
        if (n <= 0) {
            break; // the board powered off and the line went down
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_EQ(received, expected_dump(&words[0]) + expected_dump(&words[kWords]));
}

struct BadOptions {
    std::vector<std::string> args;
    // 64 for an unknown option or an unusable value, 66 for an input file that cannot be opened.
    int exit_code;
};

TEST_F(MicboardSim, RefusesBadOptionsWithOneLine) {
    // The numbers probe the parser's edges: 18446744073709551616 is 2^64, one more than 64 bits
    // hold, and "1000," has a valid first item but an empty second.
    for (const BadOptions& c :
         {BadOptions{{"--blocks", "many"}, 64}, BadOptions{{"--pdm", "/no/such/file"}, 66},
          BadOptions{{"--wav", "/no/such/file.wav"}, 66}, BadOptions{{"--tone", "5000000"}, 64},
          BadOptions{{"--bogus"}, 64}, BadOptions{{"--blocks", "-1"}, 64},
          BadOptions{{"--blocks", ""}, 64}, BadOptions{{"--blocks", "18446744073709551616"}, 64},
          BadOptions{{"--blocks", "0x10"}, 64}, BadOptions{{"--seed", "-1"}, 64},
          BadOptions{{"--level", "nan"}, 64}, BadOptions{{"--noise", "-inf"}, 64},
          BadOptions{{"--tone", ","}, 64}, BadOptions{{"--tone", "1000,"}, 64}}) {
        const auto r = sim(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " '" << c.args.back() << "'";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
}

// Standard output is the program's output: a full disk or a reader that goes away ends the run
// with one line and exit 73, not silently nor by SIGPIPE.
TEST_F(MicboardSim, AFailedConsoleWriteEndsWithExit73) {
    // Every write to /dev/full fails for want of space; head leaves after 10 bytes, so later
    // writes meet a pipe without a reader.
    for (const char* redirection : {"> /dev/full", "| head -c 10 > /dev/null"}) {
        // The shell takes the argument after the script as $0, so the program's path needs no
        // quoting. The status is echoed inside the braces because a pipeline would return head's
        // status, and to standard error because standard output is the thing that fails.
        const std::string script =
            std::string("{ \"$0\" --tone 1000 --blocks 2; echo status $? >&2; } ") + redirection;
        const auto r = run_process({"/bin/sh", "-c", script, MICBOARD_SIM});
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 2u) << redirection << ": " << r.err;
        EXPECT_NE(lines[0].find("cannot write standard output"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "status 73") << redirection;
    }
}

} // namespace
