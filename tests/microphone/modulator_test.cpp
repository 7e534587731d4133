// The sigma-delta modulator: its noise transfer, its in-band noise measured on the bit stream and
// its stability.
#include "microphone/pdm_source.h"
#include "microphone/sigma_delta.h"
#include "microphone/signal.h"
#include "spectrum.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace micboard::mic {

void PrintTo(const ModulatorDesign& d, std::ostream* os) {
    *os << "order " << d.order << " oversampling " << d.oversampling << " gain " << d.peak_gain;
}

} // namespace micboard::mic

namespace {

using namespace micboard::mic;

constexpr std::size_t kFftSize = std::size_t{1} << 17; // 0.34 s of PDM
constexpr std::size_t kBandEdgeBin = kFftSize / 128;   // fs / 128 = 3024 Hz
constexpr std::size_t kToneBin = 338;                  // 998.3 Hz, centred on its bin

double bin_frequency(std::size_t bin) {
    return static_cast<double>(bin) * kBoardPdmRate / static_cast<double>(kFftSize);
}

// prod(1 - r z^-1) for roots in conjugate pairs.
std::vector<double> polynomial(const std::vector<std::complex<double>>& roots) {
    std::vector<std::complex<double>> c{1.0};
    for (const auto& r : roots) {
        c.push_back(0.0);
        for (std::size_t i = c.size() - 1; i > 0; --i) {
            c[i] -= r * c[i - 1];
        }
    }
    std::vector<double> out;
    for (const auto& x : c) {
        out.push_back(x.real());
    }
    return out;
}

class DesignTest : public ::testing::TestWithParam<ModulatorDesign> {};

TEST_P(DesignTest, LoopRealisesTheDesignedNoiseTransfer) {
    const SigmaDelta modulator(GetParam());
    const NoiseTransfer& ntf = modulator.noise_transfer();
    const std::vector<double> num = polynomial(ntf.zeros);
    const std::vector<double> den = polynomial(ntf.poles);
    const std::vector<double> h = modulator.noise_impulse_response(200);
    for (std::size_t n = 0; n < h.size(); ++n) {
        double expected = n < num.size() ? num[n] : 0.0;
        for (std::size_t k = 1; k < den.size() && k <= n; ++k) {
            expected -= den[k] * (n - k < h.size() ? h[n - k] : 0.0);
        }
        ASSERT_NEAR(h[n], expected, 1e-9) << "sample " << n;
    }
}

TEST_P(DesignTest, NoiseTransferPeaksAtTheRequestedGainAndIsSmallInBand) {
    const ModulatorDesign design = GetParam();
    const NoiseTransfer ntf = design_noise_transfer(design);
    double peak = 0;
    for (int i = 0; i <= 20000; ++i) {
        peak = std::max(peak, ntf.magnitude(std::numbers::pi * i / 20000));
    }
    EXPECT_NEAR(peak, design.peak_gain, 1e-3);
    // Across the band the noise is shaped far below its unshaped level.
    double in_band = 0;
    for (int i = 0; i <= 1000; ++i) {
        in_band =
            std::max(in_band, ntf.magnitude(std::numbers::pi / design.oversampling * i / 1000));
    }
    EXPECT_LT(in_band, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Designs, DesignTest,
                         ::testing::Values(kFineDesign, kRobustDesign, ModulatorDesign{4, 64, 1.5},
                                           ModulatorDesign{6, 32, 1.3}));

// The noise of the bit stream itself in the band 0 to fs/128, with an ideal (FFT) filter, for the
// design the microphone picks for the tone.
struct InBandCase {
    const char* name;
    double level_dbfs;
    double min_snr_db;
};

void PrintTo(const InBandCase& c, std::ostream* os) {
    *os << c.name;
}

class InBandNoiseTest : public ::testing::TestWithParam<InBandCase> {};

TEST_P(InBandNoiseTest, BitStreamCarriesTheToneFarAboveItsQuantisationNoise) {
    const InBandCase& c = GetParam();
    ModulatedSource source(std::make_unique<Tones>(
        std::vector<Tone>{{bin_frequency(kToneBin), c.level_dbfs}}, kBoardPdmRate));
    std::vector<std::uint16_t> words(kFftSize / kBitsPerWord);
    source.advance(1000); // past the loop's start
    source.read(words);
    const std::vector<double> bits = mictest::bipolar_samples(words);

    const mictest::ToneMeasurement m = mictest::measure_tone(bits, kToneBin, 2, kBandEdgeBin);
    EXPECT_EQ(m.peak_bin, kToneBin);
    EXPECT_NEAR(20 * std::log10(m.amplitude), c.level_dbfs, 0.01); // the signal transfer is 1
    EXPECT_GT(m.snr_db, c.min_snr_db);
    EXPECT_EQ(source.modulator().overloads(), 0u);
}

// -6 dBFS takes the fine design (noise near -103 dBFS: a quantisation error of power 1/3 through
// the fourth-order NTF over the band), -1 dBFS the robust one (near -84 dBFS at that level).
INSTANTIATE_TEST_SUITE_P(Levels, InBandNoiseTest,
                         ::testing::Values(InBandCase{"minus6", -6, 90},
                                           InBandCase{"minus1", -1, 80}),
                         mictest::CaseName());

// The microphone picks a design from its signal's peak; whatever it picks must stay stable.
struct StabilityCase {
    const char* name;
    double frequency_hz;
    double level_dbfs;
    double seconds;
};

void PrintTo(const StabilityCase& c, std::ostream* os) {
    *os << c.name;
}

class StabilityTest : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(StabilityTest, LoopStaysBoundedAtItsLargestInput) {
    const StabilityCase& c = GetParam();
    ModulatedSource source(
        std::make_unique<Tones>(std::vector<Tone>{{c.frequency_hz, c.level_dbfs}}, kBoardPdmRate));
    source.advance(static_cast<std::uint64_t>(c.seconds * kBoardPdmRate / kBitsPerWord));
    EXPECT_EQ(source.modulator().overloads(), 0u);
    EXPECT_LT(source.modulator().peak_loop_output(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StabilityTest,
    ::testing::Values(StabilityCase{"slow_minus1", 20, -1, 1},
                      StabilityCase{"tone_minus1", 1000, -1, 0.5},
                      StabilityCase{"band_edge_minus1", 2900, -1, 0.5},
                      // The fine design at its limit, and past it (the robust one takes over).
                      StabilityCase{"slow_minus5_5", 20, -5.5, 1},
                      StabilityCase{"slow_minus3", 20, -3, 0.5}),
    mictest::CaseName());

TEST(Overload, LoopRecoversOnceTheInputIsBackInRange) {
    SigmaDelta modulator(kRobustDesign);
    const double fs = kBoardPdmRate;
    std::size_t n = 0;
    const auto tone = [&](double amplitude) {
        return amplitude * std::sin(2 * std::numbers::pi * 100 * static_cast<double>(n++) / fs);
    };
    for (int i = 0; i < 40000; ++i) {
        modulator.step(tone(1.4)); // clipped at full scale
    }
    const std::uint64_t overloads = modulator.overloads();
    EXPECT_GT(overloads, 0u);
    for (int i = 0; i < 200000; ++i) {
        modulator.step(tone(0.5));
    }
    EXPECT_EQ(modulator.overloads(), overloads);
}

TEST(Overload, FullScaleInputIsAnUnbrokenRunOfItsBit) {
    SigmaDelta modulator(kFineDesign);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(modulator.step(1.0));
    }
    modulator.reset();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FALSE(modulator.step(-1.0));
    }
    EXPECT_EQ(modulator.overloads(), 0u);
}

} // namespace
