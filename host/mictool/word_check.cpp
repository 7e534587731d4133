#include "word_check.h"

#include <array>
#include <cstdint>

#include "pdm2pcm_glo.h"

namespace mictool {
namespace {

// The board's converter settings: decimation 64, earliest bit in bit 15 of each word, its
// high-pass filter and 1 dB of gain.
constexpr std::uint32_t kHighPassTap = 2122358088u;
constexpr std::int16_t kGainDb = 1;

} // namespace

void convert_as_the_board(std::span<const std::uint16_t> words, std::span<std::int16_t> pcm) {
    PDM_Filter_Handler_t handler{};
    handler.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    handler.endianness = PDM_FILTER_ENDIANNESS_BE;
    handler.high_pass_tap = kHighPassTap;
    handler.in_ptr_channels = 1;
    handler.out_ptr_channels = 1;
    PDM_Filter_Config_t config{};
    config.decimation_factor = PDM_FILTER_DEC_FACTOR_64;
    config.output_samples_number = static_cast<std::uint16_t>(pcm.size());
    config.mic_gain = kGainDb;
    if (words.size() < 4 * pcm.size()) {
        return;
    }
    PDM_Filter_Init(&handler);
    PDM_Filter_setConfig(&handler, &config);
    PDM_Filter(words.data(), pcm.data(), &handler);
}

unsigned first_word_mismatch(const Block& block) {
    std::array<std::int16_t, kWordCheckedSamples> pcm{};
    convert_as_the_board(block.word, pcm);
    unsigned row = 0;
    while (row < kWordCheckedSamples && pcm[row] == block.pcm[row]) {
        ++row;
    }
    return row;
}

} // namespace mictool
