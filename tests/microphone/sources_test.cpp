// PDM word sources: packing, determinism, skipping time, replaying a capture and reading a WAV.
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"
#include "microphone/signal.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace micboard::mic;

// The files a test writes, in a folder of the test process's own, removed as it exits.
std::filesystem::path temp_file(const std::string& name) {
    // Being static, the folder is made on the first call and lasts to process exit; an ordinary
    // local would be removed on return, before the caller used the path.
    static const test_support::ScratchFolder folder("microphone-sources");
    return folder.path(name);
}

using test_support::write_bytes;

// Reads up to n words and shrinks the result to the count the source reports, so a source that
// ends early shows as a shorter vector instead of trailing zeros.
std::vector<std::uint16_t> read_words(PdmSource& source, std::size_t n) {
    std::vector<std::uint16_t> words(n);
    words.resize(source.read(words));
    return words;
}

// One set bit at a time pins the whole mapping: sample 0 must give 0x8000 and sample 15 must give
// 0x0001. The round trip then checks that unpack_word is the exact inverse for these patterns.
TEST(PackWord, EarliestSampleGoesToBit15) {
    for (unsigned i = 0; i < kBitsPerWord; ++i) {
        std::array<bool, kBitsPerWord> bits{};
        bits[i] = true;
        EXPECT_EQ(pack_word(bits), 1u << (15 - i)) << "sample " << i;
        EXPECT_EQ(unpack_word(pack_word(bits)), bits);
    }
}

// Rebuilds the source's output from its parts: the same tones, the design chosen from their peak,
// and one modulator step per bit. Both sides must start from the same state, as one bit of
// difference fails the comparison.
TEST(ModulatedSource, WordsAreTheModulatorsBitsEarliestInBit15) {
    const std::vector<Tone> tone{{1000, -6}};
    ModulatedSource source(std::make_unique<Tones>(tone, kBoardPdmRate));
    Tones signal(tone, kBoardPdmRate);
    SigmaDelta modulator(design_for_peak(signal.peak()));
    for (std::uint16_t word : read_words(source, 500)) {
        std::array<bool, kBitsPerWord> bits{};
        for (bool& b : bits) {
            double x = 0;
            // The signal is drawn one sample per call, so fill has to carry the tones' phase from
            // call to call. The words match only if the result does not depend on how the samples
            // are split into blocks.
            signal.fill(std::span(&x, 1));
            b = modulator.step(x);
        }
        ASSERT_EQ(word, pack_word(bits));
    }
}

// Only the noise can depend on the seed here; the two tones are the same for every seed.
MicrophoneSettings noisy_tone(std::uint64_t seed) {
    MicrophoneSettings s;
    s.tones_hz = {440, 1000};
    s.level_dbfs = -12;
    s.noise_dbfs = -50;
    s.seed = seed;
    return s;
}

TEST(ModulatedSource, SameSeedSameWordsOtherSeedOtherWords) {
    const auto a = read_words(*make_microphone(noisy_tone(7)), 2000);
    const auto b = read_words(*make_microphone(noisy_tone(7)), 2000);
    const auto c = read_words(*make_microphone(noisy_tone(8)), 2000);
    EXPECT_EQ(a, b);
    // Counting the differences asks for more than a single changed word: over 1000 of the 2000
    // must differ between seeds 7 and 8.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differing += a[i] != c[i] ? 1 : 0;
    }
    EXPECT_GT(differing, a.size() / 2);

    // With the noise removed, the seed must have no influence at all on the words.
    MicrophoneSettings quiet = noisy_tone(7);
    quiet.noise_dbfs.reset();
    MicrophoneSettings quiet_other = quiet;
    quiet_other.seed = 8;
    EXPECT_EQ(read_words(*make_microphone(quiet), 1000),
              read_words(*make_microphone(quiet_other), 1000));
}

// A full-scale sine has an RMS of 1/sqrt(2), and -20 dB is a factor of 0.1, so the expected RMS is
// about 0.0707. The mean of 200000 independent samples then scatters by about 0.00016, well inside
// the 1e-3 allowed, and the fixed seed keeps the result repeatable.
TEST(Noise, LevelIsItsRmsAgainstAFullScaleSine) {
    WhiteNoise noise(-20, 3);
    std::vector<double> x(200000);
    noise.fill(x);
    double sum = 0;
    double squares = 0;
    for (double v : x) {
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(x.size());
    EXPECT_NEAR(sum / n, 0.0, 1e-3);
    EXPECT_NEAR(std::sqrt(squares / n), 0.1 / std::numbers::sqrt2, 1e-3);
}

// Every source: letting time pass gives the words read() would have given after as many.
struct AdvanceCase {
    const char* name;
    // A factory and not a source, because the test needs two separate sources that start from the
    // same state.
    std::function<std::unique_ptr<PdmSource>()> make;
};

void PrintTo(const AdvanceCase& c, std::ostream* os) {
    *os << c.name;
}

class AdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

// One source reads 1500 words straight through; the other reads 100, skips 1037 and reads the last
// 363, which must equal the reference from word 1137 on. The odd skip length keeps it from ending
// on an even block boundary.
TEST_P(AdvanceTest, AdvanceDropsExactlyTheWordsItPasses) {
    const auto reference = GetParam().make();
    const auto skipping = GetParam().make();
    const std::vector<std::uint16_t> all = read_words(*reference, 1500);
    ASSERT_EQ(read_words(*skipping, 100), std::vector(all.begin(), all.begin() + 100));
    EXPECT_EQ(skipping->advance(1037), 1037u);
    EXPECT_EQ(read_words(*skipping, 363), std::vector(all.begin() + 1137, all.end()));
}

// Writes a capture whose words are all different up to 65536 of them, because 40503 is odd and the
// product wraps modulo 2^16. The words begin 1, 40504, 15471, so a replay that is off by any
// number of words cannot match.
std::filesystem::path capture_of(const std::string& name, std::size_t words) {
    const auto path = temp_file(name);
    std::vector<std::uint16_t> w(words);
    for (std::size_t i = 0; i < words; ++i) {
        w[i] = static_cast<std::uint16_t>(i * 40503u + 1u);
    }
    std::vector<std::uint8_t> bytes;
    append_words(bytes, w);
    write_bytes(path, bytes);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AdvanceTest,
    ::testing::Values(
        AdvanceCase{"modulated", [] { return make_microphone(noisy_tone(1)); }},
        AdvanceCase{"replay",
                    [] { return std::make_unique<ReplaySource>(capture_of("advance", 2000)); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReplaySource, DeliversTheFilesLittleEndianWordsInOrderThenReportsTheEnd) {
    const auto path = temp_file("replay");
    // Low byte first: 0x34, 0x12 is the word 0x1234, and 0x01, 0x80 is 0x8001.
    write_bytes(path, {0x34, 0x12, 0x01, 0x80, 0xff, 0x00, 0xcd, 0xab, 0x00, 0xff});
    ReplaySource source(path);
    EXPECT_EQ(source.size(), 5u);

    std::vector<std::uint16_t> first(2);
    EXPECT_EQ(source.read(first), 2u);
    EXPECT_EQ(first, (std::vector<std::uint16_t>{0x1234, 0x8001}));
    // next_word and read share one position, so this is the third word.
    EXPECT_EQ(source.next_word(), std::optional<std::uint16_t>(0x00ff));

    // The filler value shows that a short read leaves the rest of the buffer untouched.
    std::vector<std::uint16_t> rest(4, 0x5555);
    EXPECT_EQ(source.read(rest), 2u); // only what is left
    EXPECT_EQ(rest, (std::vector<std::uint16_t>{0xabcd, 0xff00, 0x5555, 0x5555}));
    EXPECT_EQ(source.remaining(), 0u);
    EXPECT_EQ(source.next_word(), std::nullopt);
    EXPECT_EQ(source.read(rest), 0u);
    EXPECT_EQ(source.advance(10), 0u);
}

// The return value is the number of words really passed: after 4 of the 10, a request for 100
// yields 6.
TEST(ReplaySource, AdvancePastTheEndStopsThere) {
    ReplaySource source(capture_of("short", 10));
    EXPECT_EQ(source.advance(4), 4u);
    EXPECT_EQ(source.advance(100), 6u);
    EXPECT_EQ(source.next_word(), std::nullopt);
}

// Three bytes make one and a half words. A file that does not exist is reported with the same
// exception type.
TEST(ReplaySource, RejectsFilesThatAreNotWholeWords) {
    const auto odd = temp_file("odd");
    write_bytes(odd, {1, 2, 3});
    EXPECT_THROW(ReplaySource{odd}, std::runtime_error);
    EXPECT_THROW(ReplaySource{temp_file("missing")}, std::runtime_error);
}

TEST(Microphone, ReplayTakesNoSignal) {
    MicrophoneSettings s;
    s.pdm = capture_of("settings", 4);
    EXPECT_NO_THROW(make_microphone(s));
    s.tones_hz = {1000};
    EXPECT_THROW(make_microphone(s), std::invalid_argument);
}

// The calibrator switched off and on: silence meanwhile, and the tone back in the phase it would
// have had, while the noise beside it never stops.
TEST(Microphone, SwitchedTonesFallSilentAndComeBackInPhase) {
    // The signal holds a pointer to this flag, so a change made between two fills acts on the next
    // one. The flag must outlive the signals built from it.
    std::atomic<bool> off{false};
    MicrophoneSettings s;
    // At this rate a 1 kHz cycle is 48 samples. The tone returns at sample 200, 60 degrees into a
    // cycle; had it paused while off, it would resume at sample 100's phase, 30 degrees, and the
    // check on on2 would fail.
    s.pdm_rate = 48000;
    s.tones_hz = {1000};
    s.level_dbfs = 0;
    s.tones_off = &off;
    const auto signal = make_signal(s);
    std::vector<double> on1(100), silent(100), on2(100);
    signal->fill(on1);
    off = true;
    signal->fill(silent);
    off = false;
    signal->fill(on2);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_NEAR(on1[i], std::sin(2 * std::numbers::pi * 1000 * i / 48000.0), 1e-9);
        EXPECT_EQ(silent[i], 0.0);
        EXPECT_NEAR(on2[i], std::sin(2 * std::numbers::pi * 1000 * (i + 200) / 48000.0), 1e-9);
    }
    s.noise_dbfs = -20;
    const auto noisy = make_signal(s);
    off = true;
    noisy->fill(silent);
    EXPECT_NE(silent[0], 0.0);
}

// A sine written to a sound file, read back at the PDM rate.
struct WavCase {
    const char* name;
    int file_rate;
    int channels;     // the sine in channel 0, silence in the others
    double tolerance; // largest difference from the ideal sine, full-scale units
};

void PrintTo(const WavCase& c, std::ostream* os) {
    *os << c.name;
}

class WavSignalTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavSignalTest, ResampledSoundFollowsTheIdealSine) {
    const WavCase& c = GetParam();
    constexpr double kFrequency = 1000;
    constexpr double kAmplitude = 0.8;
    const int frames = c.file_rate / 20; // 50 ms
    const auto path = temp_file(std::string(c.name) + ".wav");
    {
        // The inner block ends the writing before WavSignal opens the path: sf_close completes the
        // file. Float samples keep 16-bit rounding out of the comparison.
        SF_INFO info{};
        info.samplerate = c.file_rate;
        info.channels = c.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr);
        std::vector<double> data(static_cast<std::size_t>(frames * c.channels), 0.0);
        for (int i = 0; i < frames; ++i) {
            // Frames are interleaved, so channel 0 of frame i sits at i * channels and the other
            // channels keep their zeros.
            data[static_cast<std::size_t>(i * c.channels)] =
                kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * i / c.file_rate);
        }
        ASSERT_EQ(sf_writef_double(sf, data.data(), frames), frames);
        sf_close(sf);
    }

    WavSignal wav(path, kBoardPdmRate);
    // The stereo case therefore expects 0.8 / 2 = 0.4.
    const double scale = kAmplitude / c.channels; // channels are averaged
    EXPECT_NEAR(wav.peak(), scale, 0.01 * scale);
    const auto length =
        static_cast<std::size_t>(frames / static_cast<double>(c.file_rate) * kBoardPdmRate);
    // The extra 1000 samples run past the end of the sound, to check the silence after it.
    std::vector<double> x(length + 1000);
    wav.fill(x);
    double worst = 0;
    // The first and last 100 samples are left out: there the interpolation also takes in points
    // outside the file, which do not follow the sine.
    for (std::size_t n = 100; n + 100 < length; ++n) {
        const double ideal = scale * std::sin(2 * std::numbers::pi * kFrequency *
                                              static_cast<double>(n) / kBoardPdmRate);
        worst = std::max(worst, std::abs(x[n] - ideal));
    }
    EXPECT_LT(worst, c.tolerance);
    // The cubic reaches two file samples ahead; past those the file is over.
    const auto end =
        static_cast<std::size_t>((frames + 2) / static_cast<double>(c.file_rate) * kBoardPdmRate) +
        1;
    // The bound above is truncated and then raised by one, so the loop starts strictly after the
    // last sample the cubic can still affect.
    for (std::size_t n = end; n < x.size(); ++n) {
        ASSERT_EQ(x[n], 0.0) << "after the file's end, at " << n;
    }
}

// The 1 kHz sine has 48 or 44.1 file samples per cycle in the first two cases but only 8 at 8 kHz,
// where a cubic follows it less closely; hence the wider tolerance.
INSTANTIATE_TEST_SUITE_P(Files, WavSignalTest,
                         ::testing::Values(WavCase{"mono_48k", 48000, 1, 1e-4},
                                           WavCase{"stereo_44k1", 44100, 2, 1e-4},
                                           WavCase{"mono_8k", 8000, 1, 1e-2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
