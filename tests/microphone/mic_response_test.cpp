// The simulated microphone's own response (--mic-response) and polarity (--invert).
#include "microphone/mic_response.h"
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"
#include "spectrum.h"

#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using namespace micboard::mic;

using test_support::write_text;

// The tests that read files: each in a folder of its own.
class MicResponseFiles : public test_support::ScratchDir {};

TEST(MicResponse, InterpolatesInDbOverLogFrequencyAndIsFlatBeyondTheEnds) {
    const MicResponse r({{100, -6}, {1000, 0}, {10000, 6}});
    struct Point {
        double hz, db;
    };
    // sqrt(100 * 1000) = 316.2 Hz lies halfway on a log axis: halfway in dB too.
    for (const Point p : {Point{10, -6}, Point{100, -6}, Point{316.227766, -3}, Point{1000, 0},
                          Point{3162.27766, 3}, Point{10000, 6}, Point{1e6, 6}, Point{0, -6}}) {
        EXPECT_NEAR(r.db_at(p.hz), p.db, 1e-6) << p.hz << " Hz";
    }
    EXPECT_NEAR(r.gain_at(3162.27766), std::pow(10.0, 3.0 / 20), 1e-6);
}

TEST(MicResponse, FileErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    for (const Case c : {
             Case{"100 -3\n1000 0\n500 1\n", "r.txt:3: frequencies must rise"},
             Case{"# comment\n\n100 -3 7\n", "r.txt:3: expected a frequency in Hz and a gain"},
             Case{"100 -3\n1k 0\n", "r.txt:2: not a number: \"1k\""},
             Case{"0 -3\n", "r.txt:1: the frequency must be positive"},
             Case{"100 inf\n", "r.txt:1: the gain must be finite"},
             Case{"# nothing\n", "r.txt: no point"},
         }) {
        try {
            parse_mic_response(c.text, "r.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // Commas, tabs, a plus sign, CR line ends and comments are all fine.
    const MicResponse ok = parse_mic_response("50,\t-12 # low\r\n2000 +4\r\n", "r.txt");
    ASSERT_EQ(ok.points().size(), 2u);
    EXPECT_EQ(ok.points()[1].db, 4);
}

// A sine of `hz` in a 48 kHz float WAV file, 3 s long.
std::filesystem::path sine_wav(const std::filesystem::path& path, double hz, double dbfs) {
    constexpr int kRate = 48000;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sf, nullptr);
    std::vector<double> x(3 * kRate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = amplitude_of(dbfs) * std::sin(2 * std::numbers::pi * hz * i / kRate);
    }
    EXPECT_EQ(sf_writef_double(sf, x.data(), static_cast<sf_count_t>(x.size())),
              static_cast<sf_count_t>(x.size()));
    sf_close(sf);
    return path;
}

constexpr std::size_t kFft = 4096;
const double kPcmRate = kBoardPdmRate / 64;
double bin_hz(std::size_t bin) {
    return static_cast<double>(bin) * kPcmRate / kFft;
}

// The tone's level in the board's PCM with the board's own response taken off, dBFS.
double microphone_level(const MicrophoneSettings& settings, std::size_t bin) {
    const auto source = make_microphone(settings);
    source->advance(24000); // a second passes: the response's spread and the high-pass settle
    std::vector<std::uint16_t> words(kFft * 4);
    source->read(words);
    const std::vector<std::int16_t> pcm = mictest::board_pcm(words);
    const std::vector<double> x(pcm.begin(), pcm.end());
    const double amplitude = mictest::measure_tone(x, bin, 4, kFft / 2).amplitude / 32768.0;
    return 20 * std::log10(amplitude / mictest::board_response(bin_hz(bin), kBoardPdmRate));
}

// Points at three bin-centred frequencies: a low-cut's -8 dB at 187.5 Hz, 0 dB at 1 kHz and a
// resonance's +5 dB at 2 kHz. Each tone comes out at the file's gain relative to 1 kHz, whether
// the microphone hears it as a tone or in a sound file.
TEST_F(MicResponseFiles, ToneAtAPointReadsTheFilesGainRelativeTo1kHz) {
    constexpr std::size_t kBins[] = {127, 677, 1354};
    constexpr double kGainDb[] = {-8, 0, 5};
    const auto file = path("points.txt");
    std::string text = "20 -30\n";
    for (int i = 0; i < 3; ++i) {
        text += std::to_string(bin_hz(kBins[i])) + " " + std::to_string(kGainDb[i]) + "\n";
    }
    write_text(file, text);
    for (const bool as_wav : {false, true}) {
        double level[3];
        for (int i = 0; i < 3; ++i) {
            MicrophoneSettings s;
            s.response = file;
            s.level_dbfs = -12;
            if (as_wav) {
                s.wav = sine_wav(path("tone" + std::to_string(i) + ".wav"), bin_hz(kBins[i]), -12);
            } else {
                s.tones_hz = {bin_hz(kBins[i])};
            }
            level[i] = microphone_level(s, kBins[i]);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(level[i] - level[1], kGainDb[i] - kGainDb[1], 0.05)
                << (as_wav ? "WAV " : "tone ") << bin_hz(kBins[i]) << " Hz";
        }
        EXPECT_NEAR(level[1], -12, 0.05);
    }
}

TEST_F(MicResponseFiles, InvertedMicrophoneHearsNegatedPressure) {
    MicrophoneSettings s;
    s.tones_hz = {1000, 2000};
    s.noise_dbfs = -60;
    s.wav = sine_wav(path("inverted.wav"), 300, -20);
    const auto normal = make_signal(s);
    s.invert = true;
    const auto inverted = make_signal(s);
    EXPECT_EQ(inverted->peak(), normal->peak());
    std::vector<double> a(5000), b(5000);
    normal->fill(a);
    inverted->fill(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(b[i], -a[i]) << "sample " << i;
    }
}

// The generator's start: silence until the first start, then the file from its start, and from
// its start again at the next.
TEST_F(MicResponseFiles, StartedSoundFilePlaysFromItsStartEachTime) {
    const auto wav = sine_wav(path("started.wav"), 440, -10);
    std::atomic<unsigned> starts{0};
    MicrophoneSettings s;
    s.wav = wav;
    s.wav_starts = &starts;
    const auto started = make_signal(s);
    s.wav_starts = nullptr;
    std::vector<double> x(3000), reference(3000);
    started->fill(x);
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 0.0);
    for (int round = 0; round < 2; ++round) {
        ++starts;
        make_signal(s)->fill(reference);
        started->fill(x);
        EXPECT_EQ(x, reference) << "start " << round;
    }
}

TEST_F(MicResponseFiles, ReplayedCaptureTakesNoResponseOrInversion) {
    MicrophoneSettings s;
    s.pdm = path("any.pdm");
    s.invert = true;
    EXPECT_THROW(make_microphone(s), std::invalid_argument);
}

} // namespace
