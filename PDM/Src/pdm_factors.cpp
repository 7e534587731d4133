// The per-factor values derived in pdm_factors.h, checked at compile time against the library's
// published tables. Nothing here generates code.
#include "pdm_factors.h"

namespace pdm {
namespace {

// Pins the per-factor arithmetic to literal values, so a changed derivation stops the build rather
// than altering converted samples. One helper compares the second-stage weights, another the
// mid-scale level, shift and scale, and a third rebuilds the 0 dB gain multiplier from that shift
// and scale. The last check covers the mapping from codes to factors.
template <unsigned M>
constexpr bool rows_are(std::array<int32_t, M / 8> sum_row, std::array<int32_t, M / 8> partial2_row,
                        std::array<int32_t, M / 8> partial1_row) {
    const auto& w = Factor<M>::weights;
    return w[0] == partial1_row && w[1] == partial2_row && w[2] == sum_row;
}

// Factor 16 has only two weight rows, so it is compared row by row; rows_are reads a third.
static_assert(Factor<16>::weights[0] == std::array<int32_t, 2>{1, 3});
static_assert(Factor<16>::weights[1] == std::array<int32_t, 2>{3, 1});
static_assert(rows_are<24>({3, 1, 0}, {6, 7, 6}, {0, 1, 3}));
static_assert(rows_are<32>({6, 3, 1, 0}, {10, 12, 12, 10}, {0, 1, 3, 6}));
static_assert(rows_are<48>({15, 10, 6, 3, 1, 0}, {21, 25, 27, 27, 25, 21}, {0, 1, 3, 6, 10, 15}));
// For N = 8, the 22 taps plus a zero at each end fill three rows of 8, given here last row first.
// They sum to 84 + 344 + 84 = 512 = 8^3.
static_assert(rows_are<64>({28, 21, 15, 10, 6, 3, 1, 0}, {36, 42, 46, 48, 48, 46, 42, 36},
                           {0, 1, 3, 6, 10, 15, 21, 28}));
static_assert(rows_are<80>({45, 36, 28, 21, 15, 10, 6, 3, 1, 0},
                           {55, 63, 69, 73, 75, 75, 73, 69, 63, 55},
                           {0, 1, 3, 6, 10, 15, 21, 28, 36, 45}));
static_assert(rows_are<128>({120, 105, 91, 78, 66, 55, 45, 36, 28, 21, 15, 10, 6, 3, 1, 0},
                            {136, 150, 162, 172, 180, 186, 190, 192, 192, 190, 186, 180, 172, 162,
                             150, 136},
                            {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66, 78, 91, 105, 120}));

// The first stage's length-8 sinc^3, whose taps the lookup table packs.
static_assert(sinc3_taps<8>() == std::array<int32_t, 22>{1,  3,  6,  10, 15, 21, 28, 36,
                                                         42, 46, 48, 48, 46, 42, 36, 28,
                                                         21, 15, 10, 6,  3,  1});

template <unsigned M>
constexpr bool constants_are(int32_t mid_scale, unsigned shift, float scale) {
    // Exact float equality is intended: each literal must convert to the same single-precision
    // value as the derived scale.
    return Factor<M>::mid_scale == mid_scale && Factor<M>::norm_shift == shift &&
           Factor<M>::norm_scale == scale;
}
static_assert(constants_are<16>(0x800, 16, 64.0f));
// 24^3 / 2 = 6912 = 0x1B00; shifted left by 14 it is 113,246,208, within 2^27, while 15 would
// exceed it.
static_assert(constants_are<24>(0x1B00, 14, 18.962963104248047f));
static_assert(constants_are<32>(0x4000, 13, 8.0f));
static_assert(constants_are<48>(0xD800, 11, 2.370370388031006f));
static_assert(constants_are<64>(0x20000, 10, 1.0f));
static_assert(constants_are<80>(0x3E800, 9, 0.5120000243186951f));
static_assert(constants_are<128>(0x100000, 7, 0.125f));

// At 0 dB the gain multiplier is S x 2^(32 - E), rounded.
template <unsigned M>
constexpr uint32_t multiplier_at_0dB() {
    // Adding 0.5 and truncating rounds halves up, which for these positive values agrees with
    // std::round in gain_multiplier.
    const float product = Factor<M>::norm_scale * float(1ull << (32 - Factor<M>::norm_shift));
    return static_cast<uint32_t>(product + 0.5f);
}
static_assert(multiplier_at_0dB<16>() == 4194304 && multiplier_at_0dB<32>() == 4194304 &&
              multiplier_at_0dB<64>() == 4194304 && multiplier_at_0dB<128>() == 4194304);
static_assert(multiplier_at_0dB<24>() == 4971027 && multiplier_at_0dB<48>() == 4971027);
// Single precision matters here: 0.512 x 2^23 is 4294967.296, but the float product is 4294967.5,
// which rounds up to 4294968.
static_assert(multiplier_at_0dB<80>() == 4294968);

// Codes 0 and 8 test both sides of the valid range; PDM_Filter_setConfig rejects a code whose
// factor is 0.
static_assert(factor_of_code(1) == 48 && factor_of_code(2) == 64 && factor_of_code(3) == 80 &&
              factor_of_code(4) == 128 && factor_of_code(5) == 16 && factor_of_code(6) == 24 &&
              factor_of_code(7) == 32 && factor_of_code(0) == 0 && factor_of_code(8) == 0);

} // namespace
} // namespace pdm
