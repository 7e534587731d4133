// What analyze says about the streams that matter to someone testing microphones: a dead or wrong
// signal is never a tone, a spectrum column from any correct transform is accepted, and a block
// with one number changed is not.
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "board_spectrum.h"
#include "support.h"

namespace {

using nlohmann::json;
using test_support::read_text;
using test_support::write_text;

// A -26 dBFS tone at 1 kHz as the board sends it.
const std::string& tone_dump() {
    // Built on first use and shared by the tests, so the functions that alter a dump take a copy
    // first.
    static const std::string text = mictool_test::synthetic_dump(4, 1000, -26);
    return text;
}

using Spectrum = std::array<double, 256>;

// The dump with its spectrum column recomputed from the PCM column by `transform`.
std::string with_spectrum(const std::string& dump,
                          const std::function<Spectrum(const mictool::Block&)>& transform) {
    // Parsing as a file read from its start keeps block 0. Words and samples are printed back
    // unchanged in the same format, so the spectrum column is the only difference the analyzer can
    // see.
    std::string out;
    char line[64];
    for (const mictool::Block& b : mictool_test::accepted(mictool_test::parse_whole(dump, true))) {
        const Spectrum s = transform(b);
        for (unsigned n = 0; n < 256; ++n) {
            std::snprintf(line, sizeof line, "%d\t%d\t%f\r\n", b.word[n], b.pcm[n], s[n]);
            out += line;
        }
        out += "\r\n";
    }
    return out;
}

// The board's layout from one transform's bins: magnitudes (row 0 folds in the Nyquist term),
// then Re and Im of bins 64 to 127.
template <typename Bin>
Spectrum board_layout(const std::function<Bin(unsigned)>& bin, bool single) {
    // Rows 1 to 127 hold magnitudes and rows 128 to 255 hold pairs: bin 64 fills rows 128 and 129,
    // bin 100 rows 200 and 201, bin 127 rows 254 and 255. With `single` the magnitudes are worked
    // out in float, so their rounding differs from the double path.
    Spectrum s{};
    const auto magnitude = [&](double re, double im) {
        return single
                   ? static_cast<double>(std::sqrt(static_cast<float>(re) * static_cast<float>(re) +
                                                   static_cast<float>(im) * static_cast<float>(im)))
                   : std::hypot(re, im);
    };
    // For real input bins 0 and 128 have no imaginary part, so the two real parts can share one
    // row.
    s[0] = magnitude(bin(0).real(), bin(128).real());
    for (unsigned k = 1; k < 128; ++k) {
        s[k] = magnitude(bin(k).real(), bin(k).imag());
    }
    for (unsigned k = 64; k < 128; ++k) {
        s[2 * k] = bin(k).real();
        s[2 * k + 1] = bin(k).imag();
    }
    return s;
}

Spectrum fftw_single(const mictool::Block& b) {
    // A real transform of 256 samples has 256 / 2 + 1 = 129 distinct bins.
    float* in = fftwf_alloc_real(256);
    fftwf_complex* out = fftwf_alloc_complex(129);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in, out, FFTW_ESTIMATE);
    // The input is filled after planning, the order FFTW asks for, because planning may overwrite
    // the arrays under flags other than FFTW_ESTIMATE.
    for (unsigned n = 0; n < 256; ++n) {
        in[n] = b.pcm[n];
    }
    fftwf_execute(plan);
    const Spectrum s = board_layout<std::complex<double>>(
        [&](unsigned k) { return std::complex<double>(out[k][0], out[k][1]); }, true);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
    return s;
}

// The transform straight from its definition in double precision, with no fast algorithm, so its
// rounding is independent of FFTW's and of the board's.
Spectrum exact(const mictool::Block& b) {
    std::vector<std::complex<double>> x(129);
    for (unsigned k = 0; k <= 128; ++k) {
        // Reducing k * n modulo 256 keeps the angle within one turn and so keeps its precision: k
        // = 3, n = 100 gives 300, which becomes 44. The largest product, 128 * 255, is far from
        // overflowing.
        for (unsigned n = 0; n < 256; ++n) {
            x[k] += static_cast<double>(b.pcm[n]) *
                    std::polar(1.0, -2 * std::numbers::pi * ((k * n) % 256) / 256.0);
        }
    }
    return board_layout<std::complex<double>>([&](unsigned k) { return x[k]; }, false);
}

// Every value one float step away from ours.
Spectrum one_step_off(const mictool::Block& b) {
    const auto ours = mictool::board_spectrum(b.pcm);
    Spectrum s{};
    // Even rows go up and odd rows down, so the error is not a common scale that might cancel. A
    // value between 8192 and 16384 moves by about 0.00098, which survives the six printed
    // decimals.
    for (unsigned n = 0; n < 256; ++n) {
        s[n] = std::nextafter(ours[n], n % 2 == 0 ? INFINITY : -INFINITY);
    }
    return s;
}

// The offset of the start of field `field` (0-2) of `row` in block `block`.
std::size_t field_at(const std::string& s, unsigned block, unsigned row, int field) {
    // Each step lands just past a tab, so field 0 is the row's own start. The row must be 0 to
    // 255: the blank row 256 has no tabs, and the search would run on into the next block.
    std::size_t at = mictool_test::row_offset(s, block, row);
    for (int f = 0; f < field; ++f) {
        at = s.find('\t', at) + 1;
    }
    return at;
}

// Block 1, row `row`: the sample one more, the spectrum's leading digit one more, the word with
// bit 0 flipped.
std::string sample_plus_one(unsigned row) {
    // The number is replaced as text because its length can change, as from 9 to 10 or from -1 to
    // 0. The word and spectrum columns keep their old values, so the block contradicts itself.
    std::string s = tone_dump();
    const std::size_t at = field_at(s, 1, row, 1);
    const std::size_t end = s.find('\t', at);
    s.replace(at, end - at, std::to_string(std::stoi(s.substr(at, end - at)) + 1));
    return s;
}

std::string leading_digit_changed(unsigned row) {
    std::string s = tone_dump();
    std::size_t at = field_at(s, 1, row, 2);
    // A minus sign is stepped over so that a digit is changed. A 9 becomes 1, since the character
    // after '9' is no digit: -9.5 turns into -1.5, and the field keeps its length.
    at += s[at] == '-' ? 1 : 0;
    s[at] = s[at] == '9' ? '1' : static_cast<char>(s[at] + 1);
    return s;
}

std::string word_changed() {
    std::string s = tone_dump();
    const std::size_t at = field_at(s, 1, 10, 0);
    const std::size_t end = s.find('\t', at);
    // Exclusive or with 1 changes the word by one either way, 6 to 7 or 7 to 6. Samples and
    // spectrum still agree with each other, so only the word check can object.
    s.replace(at, end - at, std::to_string(std::stoi(s.substr(at, end - at)) ^ 1));
    return s;
}

std::string all_ones_dump() {
    const test_support::ScratchFolder folder("all-ones");
    const auto pdm = folder.path("ones.pdm");
    // Two bytes a word and 1024 words a block make 6144 bytes for three blocks. No --blocks is
    // passed, so the file's length decides the count the case expects.
    write_text(pdm, std::string(2 * 1024 * 3, '\xff'));
    return mictool_test::sim_dump({"--pdm", pdm.string()});
}

// The stream is a function rather than a string, so filling the table at start-up runs no
// simulator; a dump is made when its test runs.
struct TruthCase {
    const char* name;
    std::function<std::string()> stream;
    std::vector<std::string> args;   // besides analyze --format json FILE
    std::vector<std::string> faults; // as listed
    double tone_hz;                  // 0: "tone" is null
    unsigned accepted;
    std::vector<std::string> rejected; // reasons with a count above zero
    int exit_code;
};

// Failure messages then show the case's name instead of the bytes of the struct.
void PrintTo(const TruthCase& c, std::ostream* os) {
    *os << c.name;
}

class Truth : public mictool_test::ScratchDir, public testing::WithParamInterface<TruthCase> {};

// Checks one stream's whole verdict. Faults are compared as an ordered list, so an extra, missing
// or reordered one fails the case.
TEST_P(Truth, AnalyzeSaysWhatTheStreamIs) {
    const TruthCase& c = GetParam();
    const auto file = path("stream.txt").string();
    write_text(file, c.stream());
    std::vector<std::string> args{"analyze", "--format", "json", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = mictool_test::mictool(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // A stream with faults exits with 1 and still prints its JSON, so the output is parsed
    // whatever the exit code; text that is not JSON throws and fails the test.
    const json j = json::parse(r.out);

    std::vector<std::string> faults;
    for (const json& f : j["faults"]) {
        faults.push_back(f["kind"]);
    }
    EXPECT_EQ(faults, c.faults);
    if (c.tone_hz == 0) {
        EXPECT_TRUE(j["tone"].is_null()) << j["tone"];
        EXPECT_TRUE(j["snr_db"].is_null());
    } else {
        EXPECT_NEAR(j["tone"]["frequency_hz"].get<double>(), c.tone_hz, 1.0);
    }
    EXPECT_EQ(j["blocks"]["accepted"], c.accepted);
    std::vector<std::string> rejected;
    // Reasons with a count of zero may be listed too, so they are filtered out. The object
    // iterates in key order, so a case expecting several reasons must list them alphabetically.
    for (const auto& [reason, count] : j["blocks"]["rejected_by_reason"].items()) {
        if (count.get<unsigned>() > 0) {
            rejected.push_back(reason);
        }
    }
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(j["input"], file);
    EXPECT_FALSE(j["version"].get<std::string>().empty());
    EXPECT_EQ(j["time"].get<std::string>().size(), 20u); // 2024-05-01T12:00:00Z
}

// Must stay above kTruthCases: globals in one source file are initialised in order, and the table
// copies this vector.
const std::vector<std::string> kNone;

// The exit code follows the faults alone: each case that lists a fault expects 1, while a rejected
// block beside good ones still gives 0. The changed dumps have four blocks and one edit in block
// 1, hence three accepted.
const TruthCase kTruthCases[] = {
    {"StalledClock",
     [] {
         // Both blocks are accepted although the signal is dead: their columns agree with each
         // other, and the fault concerns the signal, not the transfer.
         return mictool_test::sim_dump({"--stall-clock", "--blocks", "2"});
     },
     {},
     {"stuck-data-line", "no-tone"},
     0,
     2,
     kNone,
     1},
    {"Silence",
     [] {
         return mictool_test::sim_dump({"--blocks", "3"});
     },
     {},
     {"no-tone"},
     0,
     3,
     kNone,
     1},
    {"SilenceMeasuredIdle",
     [] {
         // The same stream as Silence; with --idle the missing tone is expected, so no fault is
         // listed and the exit code is 0.
         return mictool_test::sim_dump({"--blocks", "3"});
     },
     {"--idle", "--weighting", "A"},
     {},
     0,
     3,
     kNone,
     0},
    {"AllOnes", all_ones_dump, {}, {"stuck-data-line", "no-tone"}, 0, 3, kNone, 1},
    {"Clipping",
     [] {
         // A level of 3 dBFS asks for about 1.41 times full scale, so the peaks must clip. The
         // frequency is still found.
         return mictool_test::sim_dump({"--tone", "1000", "--level", "3", "--blocks", "3"});
     },
     {},
     {"overload"},
     1000,
     3,
     kNone,
     1},
    {"TwoTones",
     [] {
         // The fault does not suppress the tone: one is still reported, the 440 Hz one.
         return mictool_test::sim_dump({"--tone", "440,1000", "--blocks", "3"});
     },
     {},
     {"several-tones"},
     440,
     3,
     kNone,
     1},
    {"ToneAtMinus26", tone_dump, {}, {}, 1000, 4, kNone, 0},
    {"SpectrumFromFftw",
     [] { return with_spectrum(tone_dump(), fftw_single); },
     {},
     {},
     1000,
     4,
     kNone,
     0},
    {"SpectrumFromADoubleTransform",
     [] { return with_spectrum(tone_dump(), exact); },
     {},
     {},
     1000,
     4,
     kNone,
     0},
    {"SpectrumOneFloatStepOff",
     [] { return with_spectrum(tone_dump(), one_step_off); },
     {},
     {},
     1000,
     4,
     kNone,
     0},
    {"FirstSampleChangedByOne",
     [] { return sample_plus_one(0); },
     {},
     {},
     1000,
     3,
     {"spectrum-mismatch"},
     0},
    {"LastSampleChangedByOne",
     [] { return sample_plus_one(255); },
     {},
     {},
     1000,
     3,
     {"spectrum-mismatch"},
     0},
    {"LeadingDigitOfAMagnitudeChanged",
     [] { return leading_digit_changed(3); },
     {},
     {},
     1000,
     3,
     {"spectrum-mismatch"},
     0},
    {"LeadingDigitOfAnImaginaryPartChanged",
     [] { return leading_digit_changed(201); },
     {},
     {},
     1000,
     3,
     {"spectrum-mismatch"},
     0},
    {"WordChanged", word_changed, {}, {}, 1000, 3, {"word-mismatch"}, 0},
    {"WordChangedWithoutTheWordCheck", word_changed, {"--no-word-check"}, {}, 1000, 4, kNone, 0},
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Streams, Truth, testing::ValuesIn(kTruthCases),
                         [](const auto& p) { return std::string(p.param.name); });

class Exports : public mictool_test::ScratchDir {};

// One run writes both exports, and each is read back independently of mictool: the WAV through
// libsndfile, the CSV by hand.
TEST_F(Exports, WavWithoutStartUpReadsTheTonesPeakAndMarksEachJoin) {
    const auto dump = path("dump.txt").string();
    const auto wav = path("tone.wav").string();
    const auto spectrum = path("spectrum.csv").string();
    write_text(dump, tone_dump());
    const auto r =
        mictool_test::mictool({"analyze", dump, "--wav", wav, "--spectrum-csv", spectrum});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // The first 16 samples of each block are left out, so four blocks give 4 * 240 = 960 frames.
    constexpr unsigned kKept = 256 - 16;
    ASSERT_EQ(info.frames, 4 * kKept);
    std::vector<short> samples(info.frames);
    ASSERT_EQ(sf_read_short(file, samples.data(), info.frames), info.frames);
    int peak = 0;
    for (short s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // Kept, the start-up reads -0.0 dBFS, and the settling lifts the tone by 2 dB.
    EXPECT_NEAR(20 * std::log10(peak / 32768.0), -26.0, 0.5);
    // One cue stands at the start of each block's kept samples: 0, 240, 480 and 720. The count is
    // asserted before the loop indexes the points.
    SF_CUES cues{};
    ASSERT_EQ(sf_command(file, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 4u);
    for (unsigned b = 0; b < 4; ++b) {
        EXPECT_EQ(cues.cue_points[b].sample_offset, b * kKept);
    }
    sf_close(file);

    // The averaged spectrum: a sine reads its level at its frequency.
    const std::string csv = read_text(spectrum);
    ASSERT_EQ(csv.substr(0, csv.find('\n')), "frequency_hz,dbfs");
    double top_hz = 0;
    double top_db = -1000;
    // Starts past the header and steps from newline to newline. The file's final newline brings
    // `at` to csv.size(), which ends the loop.
    for (std::size_t at = csv.find('\n') + 1; at < csv.size(); at = csv.find('\n', at) + 1) {
        double hz = 0;
        double db = 0;
        ASSERT_EQ(std::sscanf(csv.c_str() + at, "%lf,%lf", &hz, &db), 2);
        if (db > top_db) {
            top_hz = hz;
            top_db = db;
        }
    }
    // top_hz is one of the frequencies listed in the CSV, not an estimate between them, so it gets
    // 12 Hz of slack where the reported tone gets 1 Hz.
    EXPECT_NEAR(top_hz, 1000.0, 12.0);
    EXPECT_NEAR(top_db, -26.0, 0.5);
}

class FirstBlock : public mictool_test::ScratchDir {};

// A single block is the hard case, as nothing follows it that a reader could synchronise on;
// twenty show that none is dropped later.
TEST_F(FirstBlock, APipeFromItsFirstByteKeepsEveryBlock) {
    for (const char* blocks : {"1", "20"}) {
        const auto out = path("c.txt").string();
        const auto r = test_support::run_process(
            {"/bin/sh", "-c",
             std::string(MICBOARD_SIM) + " --tone 1000 --blocks " + blocks + " | " + MICTOOL_BIN +
                 " capture --input - --format json --out " + out});
        // The shell returns the status of the pipe's last command, so this is capture's exit code.
        // A simulator that fell short would show in the block count instead.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["accepted"], std::stoi(blocks));
        EXPECT_EQ(j["lead_in_bytes"], 0);
        // The saved file is parsed again, so the blocks must be in the output and not just in the
        // reported count.
        EXPECT_EQ(mictool_test::accepted(mictool_test::parse_whole(read_text(out), true)).size(),
                  static_cast<std::size_t>(std::stoi(blocks)));
    }
}

TEST_F(FirstBlock, AFileThatStartsMidBlockHasALeadInAndNoRejection) {
    const std::string& s = tone_dump();
    // The three extra characters put the cut inside row 100, so the file opens with a broken row
    // as well as a broken block.
    write_text(path("cut.txt"), s.substr(mictool_test::row_offset(s, 0, 100) + 3));
    const auto r = mictool_test::mictool({"analyze", "--format", "json", path("cut.txt").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json j = json::parse(r.out);
    // Of four blocks the cut one counts as lead-in, not as a rejection. Its expected size runs
    // from the cut to the start of block 1, the blank line included.
    EXPECT_EQ(j["blocks"]["accepted"], 3);
    EXPECT_EQ(j["blocks"]["rejected"], 0);
    EXPECT_EQ(j["blocks"]["lead_in_bytes"],
              mictool_test::row_offset(s, 1, 0) - mictool_test::row_offset(s, 0, 100) - 3);
}

class OneAnswerPerInput : public mictool_test::ScratchDir {};

// The same two files are analyzed both ways: separately they give an array with one report each,
// in argument order, and merged they give a single object whose input lists both paths.
TEST_F(OneAnswerPerInput, EachInputReportsOnItsOwnUnlessMerged) {
    const std::string tone = mictool_test::sim_dump({"--tone", "1000", "--blocks", "2"});
    const std::string silence = mictool_test::sim_dump({"--blocks", "2"});
    const auto a = path("a").string();
    const auto b = path("b").string();
    write_text(a, tone);
    write_text(b, silence);
    const auto each = mictool_test::mictool({"analyze", "--format", "json", a, b});
    const auto merged = mictool_test::mictool({"analyze", "--format", "json", "--merge", a, b});

    EXPECT_EQ(each.exit_code, 1); // the silent one has no tone
    const json j = json::parse(each.out);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["input"], a);
    EXPECT_NEAR(j[0]["tone"]["level_dbfs"].get<double>(), -26.0, 0.05); // the simulator's default
    EXPECT_EQ(j[0]["faults"], json::array());
    EXPECT_EQ(j[1]["input"], b);
    EXPECT_TRUE(j[1]["tone"].is_null());

    // Merged, the silence halves the tone's power: 3 dB down, which no single input is.
    const json m = json::parse(merged.out);
    EXPECT_EQ(m["input"], json::array({a, b}));
    EXPECT_EQ(m["blocks"]["accepted"], 4);
    // Two of the four blocks carry the tone, and 10 * log10(2 / 4) is -3.01 dB.
    EXPECT_NEAR(m["tone"]["level_dbfs"].get<double>(), -26.0 - 3.01, 0.05);
}

} // namespace
