// Small helpers shared by the conversion library's tests.
#pragma once

#include "pdm2pcm_glo.h"
#include "pdm_memory.h"

#include <cstdint>
#include <vector>

namespace pdm_test {

// Read as a * 2^31, the scale pdm_ref uses for its coefficient, this is a = 0.988 or so.
inline constexpr uint32_t kBoardHighPassTap = 2122358088u;

struct StreamSettings {
    uint16_t bit_order = PDM_FILTER_BIT_ORDER_LSB;
    uint16_t endianness = PDM_FILTER_ENDIANNESS_BE;
    uint32_t high_pass_tap = kBoardHighPassTap;
    uint16_t channels = 1;
};

// Only fills in a zeroed handle; PDM_Filter_Init is left to the caller. One channel count serves
// as both strides, so input and output are interleaved alike.
inline PDM_Filter_Handler_t make_handle(const StreamSettings& s) {
    PDM_Filter_Handler_t h{};
    h.bit_order = s.bit_order;
    h.endianness = s.endianness;
    h.high_pass_tap = s.high_pass_tap;
    h.in_ptr_channels = s.channels;
    h.out_ptr_channels = s.channels;
    return h;
}

// Bytes per output sample for a decimation code.
inline unsigned bytes_per_sample(uint16_t code) {
    // One bit per PDM sample makes this factor / 8. Factor 128 has no case of its own: it shares
    // the default with any unknown code, which therefore yields 16 and no error.
    switch (code) {
    case PDM_FILTER_DEC_FACTOR_16:
        return 2;
    case PDM_FILTER_DEC_FACTOR_24:
        return 3;
    case PDM_FILTER_DEC_FACTOR_32:
        return 4;
    case PDM_FILTER_DEC_FACTOR_48:
        return 6;
    case PDM_FILTER_DEC_FACTOR_64:
        return 8;
    case PDM_FILTER_DEC_FACTOR_80:
        return 10;
    default:
        return 16;
    }
}

inline uint32_t memory_word(const PDM_Filter_Handler_t& h, unsigned index) {
    return h.pInternalMemory[index];
}

// The history words a conversion carries from one call to the next.
inline std::vector<uint32_t> history(const PDM_Filter_Handler_t& h) {
    using namespace pdm::word;
    // The order is fixed, so the vectors of two handles can be compared element by element.
    return {memory_word(h, stage2_partial_1), memory_word(h, stage2_partial_2),
            memory_word(h, hp_state), memory_word(h, hp_prev_input), memory_word(h, stage1_carry)};
}

} // namespace pdm_test
