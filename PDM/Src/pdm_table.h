// The first-stage lookup table shared by every handle and kernel.
//
// Entry x packs three 10-bit fields (bits 0-9, 10-19, 20-29): the sums of the length-8 sinc^3
// coefficients of the bits set in byte x for the newest, middle and oldest byte position of a
// 24-sample window. The stored form takes bit 7 as the earliest sample; the swapped form
// (fields 0 and 2 exchanged) takes bit 0 as the earliest.
#pragma once

#include <array>
#include <cstdint>

extern "C" {
extern uint32_t T_0_1_2[256];
// Current form of T_0_1_2: 0 stored (bit order LSB), 1 swapped (bit order MSB).
extern uint8_t LT_Initialization;
}

namespace pdm {

inline constexpr std::array<uint32_t, 8> kField0Row{0, 1, 3, 6, 10, 15, 21, 28};
inline constexpr std::array<uint32_t, 8> kField1Row{36, 42, 46, 48, 48, 46, 42, 36};
inline constexpr std::array<uint32_t, 8> kField2Row{28, 21, 15, 10, 6, 3, 1, 0};

// Entry of byte x in the stored form: each field sums its row's coefficients of the set bits.
constexpr uint32_t stored_entry(unsigned x) {
    uint32_t f0 = 0, f1 = 0, f2 = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((x >> bit) & 1u) {
            f0 += kField0Row[bit];
            f1 += kField1Row[bit];
            f2 += kField2Row[bit];
        }
    }
    return f0 | (f1 << 10) | (f2 << 20);
}

// Exchanges fields 0 and 2; its own inverse.
constexpr uint32_t swapped_entry(uint32_t e) {
    return ((e & 0x3FFu) << 20) | (e & (0x3FFu << 10)) | ((e >> 20) & 0x3FFu);
}

// Brings T_0_1_2 into the form of bit_order (0 or 1), rewriting it in place only when the form
// differs. Must not run while any kernel is converting. Other values change nothing.
void select_table_form(uint16_t bit_order);

} // namespace pdm
