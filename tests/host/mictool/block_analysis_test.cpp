// Measurements against closed-form values: synthetic blocks with known tones, harmonics and
// noise, and the board's start-up transient.
#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "block_analysis.h"
#include "faults.h"

namespace {

using namespace mictool;

constexpr double kFullScale = 32768.0;
constexpr double kPi = std::numbers::pi;

double amplitude(double dbfs) {
    return kFullScale * std::pow(10.0, dbfs / 20.0);
}

// Blocks of a signal x(n) (n counted over all blocks, phases differ from block to block),
// power-averaged.
template <typename Signal>
std::vector<double> averaged(unsigned blocks, Signal x, unsigned skip = kDefaultSkip) {
    PowerAverage average;
    std::vector<double> samples(kRows);
    for (unsigned b = 0; b < blocks; ++b) {
        for (unsigned n = 0; n < kRows; ++n) {
            samples[n] = x(b * 997 + n, n);
        }
        average.add(block_power(samples, skip));
    }
    return average.mean();
}

// The synthetic samples are the printed PCM and measured as such, the board's response left in:
// these tests hold the measurement itself to closed-form values.
AnalysisSettings as_printed() {
    AnalysisSettings s;
    s.board_levels = true;
    return s;
}

double sine(double hz, double dbfs, unsigned t, double phase = 0.3) {
    return amplitude(dbfs) * std::cos(2 * kPi * hz * t / kPcmRate + phase);
}

class FullScaleSine : public testing::TestWithParam<double> {};

TEST_P(FullScaleSine, ReadsZeroDbfsAtItsFrequency) {
    const double hz = GetParam();
    const Metrics m =
        measure(averaged(4, [&](unsigned t, unsigned) { return sine(hz, 0.0, t); }), as_printed());
    EXPECT_NEAR(m.level_dbfs(), 0.0, 0.02);
    EXPECT_NEAR(m.tone_hz, hz, 0.05);
    EXPECT_GT(m.snr_db(), 80.0); // only the window's sidelobes are left
}

INSTANTIATE_TEST_SUITE_P(OnAndOffBins, FullScaleSine,
                         testing::Values(200.0, 1000.0, 1234.5, 2362.5, 2900.0));

TEST(Distortion, SecondHarmonicFortyDbDownReadsOnePercent) {
    const Metrics m =
        measure(averaged(4, [](unsigned t,
                               unsigned) { return sine(1000, -6, t) + sine(2000, -46, t, 1.1); }),
                as_printed());
    EXPECT_NEAR(m.thd_percent(), 1.0, 0.01);
    EXPECT_NEAR(m.thd_db(), -40.0, 0.1);
    ASSERT_FALSE(m.harmonic.empty());
    EXPECT_EQ(m.harmonic[0].order, 2u);
    EXPECT_NEAR(to_db(m.harmonic[0].power), -46.0, 0.1);
    EXPECT_NEAR(m.level_dbfs(), -6.0, 0.02);
}

TEST(Noise, KnownRmsGivesTheExpectedSnrAndFloor) {
    // White noise at -70 dBFS over 0 to half the rate, and a -20 dBFS tone.
    const double sigma = amplitude(-70) / std::sqrt(2.0);
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, sigma);
    const auto power =
        averaged(64, [&](unsigned t, unsigned) { return sine(1000, -20, t) + gauss(rng); });
    const Metrics m = measure(power, as_printed());
    // The band holds its share of the noise.
    const double noise_in_band = to_db(std::pow(10.0, -7.0) * m.band_hz / (kPcmRate / 2));
    EXPECT_NEAR(m.noise_dbfs(), noise_in_band, 0.3);
    EXPECT_NEAR(m.snr_db(), -20.0 - noise_in_band, 0.3);
    EXPECT_NEAR(m.noise_density_dbfs_hz(), -70.0 - to_db(kPcmRate / 2), 0.3);
    // No distortion: the noise under the harmonics' lobes is not taken for it (it would read
    // about 0.13 %).
    EXPECT_LT(m.thd_percent(), 0.08);
    EXPECT_NEAR(m.sinad_db(), m.snr_db(), 0.2);
}

TEST(StartUp, TransientAndSettlingDoNotReachTheMeasurement) {
    // What each block starts with: the decimator filling, then the DC blocker's a^n decay.
    const double a = 2122358088.0 / 2147483648.0;
    const auto board = [&](unsigned t, unsigned n) {
        const double start = n == 0 ? -32281.0 : n == 1 ? -8209.0 : 461.0 * std::pow(a, n - 2);
        return start + sine(1500, -26, t);
    };
    const Metrics m = measure(averaged(8, board), as_printed());
    EXPECT_NEAR(m.level_dbfs(), -26.0, 0.02);
    EXPECT_NEAR(m.tone_hz, 1500.0, 0.05);
    EXPECT_GT(m.snr_db(), 55.0 + 20.0); // far above the board's own noise
}

struct WeightingPoint {
    double hz;
    double db; // standard value, rounded to 0.1 dB
};

void PrintTo(const WeightingPoint& c, std::ostream* os) {
    *os << c.hz << " Hz";
}

class AWeighting : public testing::TestWithParam<WeightingPoint> {};

TEST_P(AWeighting, MatchesTheStandardValue) {
    EXPECT_NEAR(a_weighting_db(GetParam().hz), GetParam().db, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Standard, AWeighting,
                         testing::Values(WeightingPoint{100, -19.1}, WeightingPoint{1000, 0.0},
                                         WeightingPoint{2000, 1.2}));

TEST(AWeighting, AppliesToTheMeasuredTone) {
    const auto power = averaged(2, [](unsigned t, unsigned) { return sine(2000, -20, t); });
    AnalysisSettings a = as_printed();
    a.weighting = Weighting::A;
    EXPECT_NEAR(measure(power, a).level_dbfs() - measure(power, as_printed()).level_dbfs(),
                a_weighting_db(2000), 0.02);
}

TEST(Band, OnlyTheBandCountsAsNoise) {
    // A second tone outside the band is neither the tone nor noise.
    const auto power = averaged(
        4, [](unsigned t, unsigned) { return sine(1000, -20, t) + sine(2500, -10, t, 0.7); });
    AnalysisSettings low = as_printed();
    low.band = Band{100, 2000};
    const Metrics m = measure(power, low);
    EXPECT_NEAR(m.tone_hz, 1000.0, 0.05);
    EXPECT_GT(m.snr_db(), 80.0);
    EXPECT_NEAR(measure(power, as_printed()).tone_hz, 2500.0, 0.05);
}

} // namespace

namespace {

// A block whose words alternate as a live data line's do, and whose samples are a quiet sine.
Block live_block() {
    Block b;
    for (unsigned n = 0; n < kRows; ++n) {
        b.word[n] = n % 2 == 0 ? 0x5A5A : 0xA5A5;
        b.pcm[n] = static_cast<std::int16_t>(std::lround(sine(1000, -30, n)));
    }
    return b;
}

struct CensusCase {
    const char* name;
    void (*damage)(Block&);
    std::vector<FaultKind> faults;
};

void PrintTo(const CensusCase& c, std::ostream* os) {
    *os << c.name;
}

class Census : public testing::TestWithParam<CensusCase> {};

TEST_P(Census, FindsTheFaultsTheWordsAndSamplesShow) {
    Block block = live_block();
    GetParam().damage(block);
    SignalCensus census;
    census.add(block, kDefaultSkip);
    census.add(live_block(), kDefaultSkip);
    std::vector<FaultKind> kinds;
    for (const Fault& f : census_faults(census)) {
        kinds.push_back(f.kind);
        EXPECT_NE(f.detail.find("1 of 2 blocks"), std::string::npos) << f.detail;
    }
    EXPECT_EQ(kinds, GetParam().faults);
}

const CensusCase kCensusCases[] = {
    {"LiveLine", [](Block&) {}, {}},
    {"WordsAllZero", [](Block& b) { b.word.fill(0x0000); }, {FaultKind::stuck_data_line}},
    {"WordsAllOnes", [](Block& b) { b.word.fill(0xFFFF); }, {FaultKind::stuck_data_line}},
    // The start-up may sit at a rail; only what comes after it counts.
    {"RailsInTheStartUpOnly", [](Block& b) { std::fill_n(b.pcm.begin(), 3, -32768); }, {}},
    {"PinnedAtARail", [](Block& b) { b.pcm.fill(-32768); }, {FaultKind::stuck_data_line}},
    {"ClippedPeaks", [](Block& b) { b.pcm[100] = 32767; }, {FaultKind::overload}},
};

INSTANTIATE_TEST_SUITE_P(Blocks, Census, testing::ValuesIn(kCensusCases),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
