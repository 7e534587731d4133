// The board's response removed: H(f) against the converter actually run on tones, and readings of
// simulated microphones of known output through the board's chain (the modulator, then the
// conversion the firmware runs, block by block from a cleared history).
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer.h"
#include "board.h"
#include "board_response.h"
#include "microphone/pdm_source.h"
#include "microphone/signal.h"
#include "word_check.h"

namespace {

using namespace mictool;
namespace mic = micboard::mic;

constexpr double kPi = std::numbers::pi;

double db(double power_ratio) {
    return 10.0 * std::log10(power_ratio);
}

// The sine of frequency f (cycles per sample) in x, by least squares with a constant: its
// complex amplitude, phase against cos(2 pi f n).
std::complex<double> fit_phasor(const std::vector<double>& x, double f) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, c1 = 0, s1 = 0, x1 = 0;
    const double count = static_cast<double>(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double c = std::cos(2 * kPi * f * static_cast<double>(n));
        const double s = std::sin(2 * kPi * f * static_cast<double>(n));
        cc += c * c, ss += s * s, cs += c * s, xc += x[n] * c, xs += x[n] * s;
        c1 += c, s1 += s, x1 += x[n];
    }
    // Normal equations for x = p c + q s + r.
    const double m[3][4] = {{cc, cs, c1, xc}, {cs, ss, s1, xs}, {c1, s1, count, x1}};
    double a[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
        }
    }
    for (int col = 0; col < 3; ++col) {
        for (int row = col + 1; row < 3; ++row) {
            const double k = a[row][col] / a[col][col];
            for (int j = col; j < 4; ++j) {
                a[row][j] -= k * a[col][j];
            }
        }
    }
    double sol[3];
    for (int i = 2; i >= 0; --i) {
        double v = a[i][3];
        for (int j = i + 1; j < 3; ++j) {
            v -= a[i][j] * sol[j];
        }
        sol[i] = v / a[i][i];
    }
    return {sol[0], -sol[1]}; // p cos + q sin = Re{(p - j q) e^{j w n}}
}

std::unique_ptr<mic::ModulatedSource> microphone(std::unique_ptr<mic::Signal> signal) {
    return std::make_unique<mic::ModulatedSource>(std::move(signal));
}

std::unique_ptr<mic::ModulatedSource> tones(std::vector<mic::Tone> t) {
    return microphone(std::make_unique<mic::Tones>(std::move(t), board::pdm_bit_rate_hz));
}

// `count` blocks as the board prints them, the words between them lost while it prints.
Analyzer analyzed(mic::PdmSource& source, unsigned count, const AnalysisSettings& settings) {
    Analyzer analyzer(settings);
    for (unsigned b = 0; b < count; ++b) {
        Block block;
        std::array<std::uint16_t, board::pdm_words_per_block> words{};
        source.read(words);
        std::copy_n(words.begin(), kRows, block.word.begin());
        convert_as_the_board(words, block.pcm);
        analyzer.add(block);
        source.advance(12'007);
    }
    return analyzer;
}

// A sine of the stream u(t) = A sin(2 pi f t / bit rate) comes out of the converter, run without
// a break, as A |H| cos(2 pi f 64 n / bit rate + arg H - pi / 2).
TEST(BoardResponse, IsWhatTheConverterDoesToATone) {
    for (const double hz : {60.0, 250.0, 1000.0, 2000.0, 2900.0}) {
        SCOPED_TRACE(hz);
        const double level = -6.0;
        auto source = tones({{hz, level}});
        std::vector<std::uint16_t> words(4 * 4096);
        source->read(words);
        std::vector<std::int16_t> pcm(4096);
        convert_as_the_board(words, pcm);
        // Past the start-up and the DC blocker's settling (a^1024 < 1e-5).
        const std::vector<double> x(pcm.begin() + 1024, pcm.end());
        const std::complex<double> got =
            fit_phasor(x, hz / board::pcm_rate_hz) / (32768 * mic::amplitude_of(level));
        // The fit's first sample is n = 1024; the stream's sine is a cosine delayed by a quarter.
        const double start = 2 * kPi * hz * 1024 * board::decimation / board::pdm_bit_rate_hz;
        const std::complex<double> expected = board_response(hz) * std::polar(1.0, start - kPi / 2);
        EXPECT_NEAR(db(std::norm(got)), db(std::norm(expected)), 0.01);
        EXPECT_NEAR(std::arg(got / expected), 0.0, 0.005); // radians
    }
}

TEST(BoardResponse, BandTopIsWhereTheFoldReachesATenth) {
    const double top = band_top_hz();
    EXPECT_GT(top, 2000.0);
    EXPECT_LT(top, board::pcm_rate_hz / 2);
    EXPECT_NEAR(folded_power_gain(top) / board_power_gain(top), kMaxFoldedShare, 1e-6);
    // The fold is the sinc3's alias: at half the PCM rate it mirrors the band's own response.
    const double nyquist = board::pcm_rate_hz / 2;
    EXPECT_GT(folded_power_gain(nyquist), board_power_gain(nyquist));
}

struct ToneCase {
    double hz;
    double dbfs;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.hz << " Hz at " << c.dbfs << " dBFS";
}

class MicrophoneTone : public testing::TestWithParam<ToneCase> {};

TEST_P(MicrophoneTone, ReadsTheMicrophonesLevel) {
    const ToneCase c = GetParam();
    auto source = tones({{c.hz, c.dbfs}});
    const AnalysisResult r = analyzed(*source, 8, {}).result();
    ASSERT_TRUE(r.tone.has_value());
    EXPECT_NEAR(r.tone->level_dbfs(), c.dbfs, 0.05);
    // What the board printed: the same tone through |H|.
    AnalysisSettings board_levels;
    board_levels.board_levels = true;
    auto again = tones({{c.hz, c.dbfs}});
    const AnalysisResult b = analyzed(*again, 8, board_levels).result();
    ASSERT_TRUE(b.tone.has_value());
    EXPECT_NEAR(b.tone->level_dbfs(), c.dbfs + db(board_power_gain(c.hz)), 0.05);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheBand, MicrophoneTone,
                         testing::Values(ToneCase{100, -26}, ToneCase{400, -26},
                                         ToneCase{1000, -26}, ToneCase{1000, -6},
                                         ToneCase{2000, -26}, ToneCase{2440, -26},
                                         ToneCase{2900, -20}));

// A low tone makes only a few cycles in a block, far from orthogonal to the DC and the settling
// that are fitted and taken off first: each block, whatever the tone's phase at its start, must
// still read the tone's level and frequency. Blocks a sixth of a cycle apart (and one more word
// each, so the phases never repeat) cover the cycle.
TEST(MicrophoneTone, ALowTonesBlockReadsItsLevelAtEveryPhase) {
    for (const double hz : {70.0, 100.0, 140.0}) {
        SCOPED_TRACE(hz);
        auto source = tones({{hz, -26.0}});
        const double words_per_cycle = board::pdm_bit_rate_hz / board::pdm_bits_per_word / hz;
        for (int block = 0; block < 12; ++block) {
            SCOPED_TRACE(block);
            const AnalysisResult r = analyzed(*source, 1, {}).result();
            ASSERT_TRUE(r.tone.has_value());
            EXPECT_NEAR(r.tone->level_dbfs(), -26.0, 0.02);
            EXPECT_NEAR(r.tone->tone_hz, hz, 0.1);
            source->advance(static_cast<std::uint64_t>(words_per_cycle / 6) + 1);
        }
    }
}

struct MixtureCase {
    double fundamental_hz;
    unsigned order;
    double percent;
};

void PrintTo(const MixtureCase& c, std::ostream* os) {
    *os << "H" << c.order << " " << c.percent << " % of " << c.fundamental_hz << " Hz";
}

class Mixture : public testing::TestWithParam<MixtureCase> {};

TEST_P(Mixture, ThdAndTheHarmonicReadTheirValues) {
    const MixtureCase c = GetParam();
    const double level = -12.0;
    const double harmonic_dbfs = level + 20 * std::log10(c.percent / 100);
    auto source = tones({{c.fundamental_hz, level}, {c.order * c.fundamental_hz, harmonic_dbfs}});
    const AnalysisResult r = analyzed(*source, 20, {}).result();
    ASSERT_TRUE(r.tone.has_value());
    EXPECT_NEAR(r.tone->thd_percent(), c.percent, 0.03 * c.percent);
    bool found = false;
    for (const Harmonic& h : r.tone->harmonic) {
        if (h.order == c.order) {
            found = true;
            EXPECT_NEAR(db(h.power), harmonic_dbfs, 0.3);
        }
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(
    SecondAndThird, Mixture,
    testing::Values(MixtureCase{500, 2, 0.1}, MixtureCase{500, 2, 1}, MixtureCase{500, 2, 10},
                    MixtureCase{700, 3, 0.1}, MixtureCase{700, 3, 1}, MixtureCase{700, 3, 10},
                    // The harmonics the board's slope took 4.4 and 10.4 dB off.
                    MixtureCase{1000, 2, 1}, MixtureCase{1000, 3, 1}));

// White noise over the whole bit band at -40 dBFS: its density is the level less the band's
// width, 0 to half the bit rate, at every frequency of the measured band.
TEST(MicrophoneNoise, WhiteNoiseReadsItsDensityAcrossTheBand) {
    const double level = -40.0;
    const double density = level - 10 * std::log10(board::pdm_bit_rate_hz / 2);
    const double top = band_top_hz();
    for (const Band band : {Band{100, 800}, Band{800, 1600}, Band{1600, 2100}, Band{2100, top}}) {
        SCOPED_TRACE(band.lo);
        AnalysisSettings s;
        s.idle = true;
        s.band = band;
        auto source = microphone(std::make_unique<mic::WhiteNoise>(level, 11));
        const AnalysisResult r = analyzed(*source, 40, s).result();
        EXPECT_NEAR(r.noise_density_dbfs_hz(), density, 0.5);
    }
}

// The sample standard deviation (n - 1).
double sample_sigma(const std::vector<double>& v) {
    double mean = 0;
    for (double x : v) {
        mean += x / static_cast<double>(v.size());
    }
    double squares = 0;
    for (double x : v) {
        squares += (x - mean) * (x - mean);
    }
    return std::sqrt(squares / static_cast<double>(v.size() - 1));
}

// One microphone measured again and again, only its noise's seed changed, at the shipped limits'
// 20 blocks: the A-weighted idle noise repeats, at a loud self-noise and at one far below the
// board's own floor. That floor rises towards the band's top, so most of the A-weighted noise lies
// in few bins: read through a Blackman-Harris window it spread by 0.3 to 0.4 dB.
TEST(MicrophoneNoise, IdleNoiseRepeatsFromSeedToSeed) {
    AnalysisSettings s;
    s.idle = true;
    s.weighting = Weighting::A;
    for (const double level : {-70.0, -95.0}) {
        SCOPED_TRACE(level);
        std::vector<double> readings;
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
            auto source = microphone(std::make_unique<mic::WhiteNoise>(level, seed));
            readings.push_back(analyzed(*source, 20, s).result().noise_dbfs());
        }
        EXPECT_LE(sample_sigma(readings), 0.3);
    }
}

// Why 20 blocks repeat: one block's A-weighted idle noise may spread by 0.3 dB x sqrt(20) = 1.34 dB
// at most, so that 20 independent blocks average it down to 0.3 dB. Through a Blackman-Harris
// window a block spreads by 1.3 to 1.5 dB here (few independent bins where the floor rises).
// The first blocks, while the loop settles from rest, are left out.
TEST(MicrophoneNoise, OneBlocksIdleNoiseSpreadsLittleEnoughForTwentyToRepeat) {
    AnalysisSettings s;
    s.idle = true;
    s.weighting = Weighting::A;
    for (const double level : {-70.0, -95.0}) {
        SCOPED_TRACE(level);
        auto source = microphone(std::make_unique<mic::WhiteNoise>(level, 5));
        analyzed(*source, 5, s);
        std::vector<double> readings;
        for (int block = 0; block < 100; ++block) {
            readings.push_back(analyzed(*source, 1, s).result().noise_dbfs());
        }
        EXPECT_LE(sample_sigma(readings), 0.3 * std::sqrt(20.0));
    }
}

} // namespace
