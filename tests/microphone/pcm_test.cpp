// The microphone through the board's converter: what the firmware will see.
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"
#include "spectrum.h"

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace micboard::mic;

constexpr std::size_t kFftSize = 4096;  // PCM samples analysed
constexpr std::size_t kSettle = 1024;   // PCM samples dropped first: the high-pass settles
constexpr std::size_t kWordsPerPcm = 4; // 64 PDM samples per PCM sample
const double kPcmRate = kBoardPdmRate / 64;

std::vector<double> board_pcm_of(PdmSource& source, std::size_t samples) {
    std::vector<std::uint16_t> words((kSettle + samples) * kWordsPerPcm);
    EXPECT_EQ(source.read(words), words.size());
    const std::vector<std::int16_t> pcm = mictest::board_pcm(words);
    std::vector<double> out;
    for (std::size_t i = kSettle; i < pcm.size(); ++i) {
        out.push_back(pcm[i] / 32768.0);
    }
    return out;
}

struct PcmToneCase {
    const char* name;
    std::size_t bin; // tone centred on a bin of the PCM spectrum
    double level_dbfs;
    double min_snr_db;
};

void PrintTo(const PcmToneCase& c, std::ostream* os) {
    *os << c.name;
}

class PcmToneTest : public ::testing::TestWithParam<PcmToneCase> {};

// The converter scales the tone by its sinc^3 and high-pass responses (-1.2 dB at 1 kHz, -0.05 dB
// at 187.5 Hz, -3.2 dB at 2.5 kHz); beyond that the level must be the one asked for. The noise is
// the converter's: its sinc^3 folds the modulator's shaped noise from just above the band back
// into its top, some 75 dB below a -6 dBFS tone, well above the modulator's own in-band noise.
TEST_P(PcmToneTest, ConverterSeesTheToneAtItsFrequencyAndLevel) {
    const PcmToneCase& c = GetParam();
    const double frequency = static_cast<double>(c.bin) * kPcmRate / kFftSize;
    MicrophoneSettings settings;
    settings.tones_hz = {frequency};
    settings.level_dbfs = c.level_dbfs;
    const auto source = make_microphone(settings);
    const std::vector<double> pcm = board_pcm_of(*source, kFftSize);

    const mictest::ToneMeasurement m = mictest::measure_tone(pcm, c.bin, 4, kFftSize / 2);
    EXPECT_EQ(m.peak_bin, c.bin);
    const double expected_db =
        c.level_dbfs + 20 * std::log10(mictest::board_response(frequency, kBoardPdmRate));
    EXPECT_NEAR(20 * std::log10(m.amplitude), expected_db, 0.05);
    EXPECT_GT(m.snr_db, c.min_snr_db);
}

INSTANTIATE_TEST_SUITE_P(Tones, PcmToneTest,
                         ::testing::Values(PcmToneCase{"low_minus6", 127, -6, 71},
                                           PcmToneCase{"1kHz_minus6", 677, -6, 71},
                                           PcmToneCase{"2500Hz_minus6", 1693, -6, 64},
                                           PcmToneCase{"1kHz_minus1", 677, -1, 67},
                                           PcmToneCase{"1kHz_minus40", 677, -40, 38}),
                         mictest::CaseName());

// Silence modulates to an idle pattern of balanced bits. The converter's high-pass leaves a
// constant in its rounding dead band, up to 1 / (1 - a) of its internal steps (21 PCM steps), and
// the idle pattern adds less than a step.
TEST(PcmSilence, ConverterSeesMidScale) {
    const auto source = make_microphone(MicrophoneSettings{});
    const std::vector<double> pcm = board_pcm_of(*source, kFftSize);
    double largest = 0;
    for (double x : pcm) {
        largest = std::max(largest, std::abs(x));
    }
    EXPECT_LE(largest * 32768, 23.0);
}

} // namespace
