// Layout of the 16-word internal memory that a handle carries for the library.
//
// Fields are addressed by word index and half, never through a struct overlay, so that the layout
// is the same on every target and the words can be inspected by index from outside.
#pragma once

#include <cstdint>

namespace pdm {

// Word indices of pInternalMemory. Words 0, 1, 6 and 14 are reserved and stay 0.
namespace word {
inline constexpr unsigned stage2_partial_1 = 2; // int32: latest block's share of later outputs
inline constexpr unsigned stage2_partial_2 = 3; // int32: two latest blocks' share of the next one
inline constexpr unsigned hp_state = 4;         // int32: high-pass output, always even
inline constexpr unsigned hp_prev_input = 5;    // int32: high-pass input of the previous sample
inline constexpr unsigned stage1_carry = 7;     // uint32: first-stage running value, per factor
inline constexpr unsigned hp_coefficient = 8;   // uint32: a x 2^31; 0 when the filter is off
inline constexpr unsigned decimation_and_count =
    9;                                          // low: stored_decimation, high: samples_per_call
inline constexpr unsigned channels = 10;        // low: out_channels, high: in_channels
inline constexpr unsigned stored_gain = 11;     // low: int16 gain in dB of gain_multiplier
inline constexpr unsigned gain_multiplier = 12; // uint32, used as int32 by the kernels
inline constexpr unsigned mode_flags = 13;
inline constexpr unsigned kernel = 15; // the kernel's address, or its index where that won't fit
} // namespace word

// Bits of mode_flags.
namespace mode {
inline constexpr uint32_t code_mask = 0xFu;         // decimation code of the selected kernel
inline constexpr uint32_t high_pass = 1u << 4;      // high_pass_tap is not 0
inline constexpr uint32_t big_endian = 1u << 5;     // endianness is BE
inline constexpr uint32_t single_channel = 1u << 6; // one channel in and out
inline constexpr uint32_t init_ok = 1u << 7;        // the last PDM_Filter_Init found no error
inline constexpr uint32_t configured = 1u << 8;     // PDM_Filter may run the kernel
inline constexpr uint32_t fused = high_pass | big_endian | single_channel;
} // namespace mode

constexpr uint16_t low_half(uint32_t w) {
    return static_cast<uint16_t>(w & 0xFFFFu);
}
constexpr uint16_t high_half(uint32_t w) {
    return static_cast<uint16_t>(w >> 16);
}
constexpr uint32_t with_low_half(uint32_t w, uint16_t v) {
    return (w & 0xFFFF0000u) | v;
}
constexpr uint32_t with_high_half(uint32_t w, uint16_t v) {
    return (w & 0x0000FFFFu) | (static_cast<uint32_t>(v) << 16);
}

inline uint16_t stored_decimation(const uint32_t* mem) {
    return low_half(mem[word::decimation_and_count]);
}
inline uint16_t samples_per_call(const uint32_t* mem) {
    return high_half(mem[word::decimation_and_count]);
}
inline uint16_t out_channels(const uint32_t* mem) {
    return low_half(mem[word::channels]);
}
inline uint16_t in_channels(const uint32_t* mem) {
    return high_half(mem[word::channels]);
}
inline int16_t stored_gain(const uint32_t* mem) {
    return static_cast<int16_t>(low_half(mem[word::stored_gain]));
}

} // namespace pdm
