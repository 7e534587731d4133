// Compile-time description of the seven decimation factors.
//
// Everything the kernels and the gain computation need per factor is derived here from M alone:
// the second-stage weights, the mid-scale constant, the normalising shift and scale. The values
// are checked against the library's published tables in pdm_factors.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace pdm {

// Coefficients of (1 + z^-1 + ... + z^-(n-1))^3: 3n - 2 taps, sum n^3.
template <unsigned n>
constexpr std::array<int32_t, 3 * n - 2> sinc3_taps() {
    std::array<int32_t, 3 * n - 2> taps{};
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j < n; ++j) {
            for (unsigned k = 0; k < n; ++k) {
                ++taps[i + j + k];
            }
        }
    }
    return taps;
}

template <unsigned M>
struct Factor {
    static_assert(M % 8 == 0 && M >= 16 && M <= 128);

    static constexpr unsigned factor = M;
    static constexpr unsigned bytes_per_sample = M / 8; // N
    static constexpr unsigned N = bytes_per_sample;

    // Second-stage weights: the 3N - 2 taps of the length-N sinc^3 with a zero added at each end,
    // cut into rows of N. Row 0 starts stage2_partial_1, row 1 adds to it to become
    // stage2_partial_2, the last row completes the sum S. Factor 16 takes the four taps 1, 3, 3, 1
    // without the zeros, in two rows on stage2_partial_1 alone.
    static constexpr unsigned rows = (N == 2) ? 2 : 3;
    static constexpr std::array<std::array<int32_t, N>, rows> weights = [] {
        constexpr auto taps = sinc3_taps<N>();
        std::array<int32_t, rows * N> padded{};
        const unsigned lead = (rows == 3) ? 1 : 0;
        for (unsigned i = 0; i < taps.size(); ++i) {
            padded[lead + i] = taps[i];
        }
        std::array<std::array<int32_t, N>, rows> out{};
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned i = 0; i < N; ++i) {
                out[r][i] = padded[r * N + i];
            }
        }
        return out;
    }();

    // Each row of weights is one quadratic in the position: w(i) = a + b k + c k (k + 1) / 2
    // with k = N - i. So a row's weighted sum is a I1 + b I2 + c I3 over the three running sums
    // I1 = sum s_i, I2 = sum (N - i) s_i, I3 = sum k (k + 1) / 2 s_i, which three additions per
    // value build (I1 += s, I2 += I1, I3 += I2). The coefficients are whole numbers.
    struct RowTerms {
        int32_t a, b, c;
    };
    static constexpr std::array<RowTerms, rows> row_terms = [] {
        std::array<RowTerms, rows> terms{};
        for (unsigned r = 0; r < rows; ++r) {
            const auto w = [&](unsigned k) { return weights[r][N - k]; };
            const int32_t c = N >= 3 ? (w(3) - w(2)) - (w(2) - w(1)) : 0;
            const int32_t b = (w(2) - w(1)) - 2 * c;
            terms[r] = {w(1) - b - c, b, c};
        }
        return terms;
    }();
    static_assert([] {
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned k = 1; k <= N; ++k) {
                const RowTerms t = row_terms[r];
                if (t.a + t.b * int32_t(k) + t.c * int32_t(k * (k + 1) / 2) != weights[r][N - k]) {
                    return false;
                }
            }
        }
        return true;
    }());

    // Half the filter's gain M^3: removes the mid-scale level of the 0/1 samples.
    static constexpr int32_t mid_scale = static_cast<int32_t>(M * M * M / 2);

    // Largest left shift keeping the largest filter output M^3/2 within 2^27.
    static constexpr unsigned norm_shift = [] {
        unsigned e = 0;
        while ((static_cast<uint64_t>(mid_scale) << (e + 1)) <= (uint64_t{1} << 27)) {
            ++e;
        }
        return e;
    }();

    // Single-precision value nearest to (64/M)^3; (64/M)^3 = 2^18 / M^3 is exact in double for
    // every factor here up to the one rounding to float.
    static constexpr float norm_scale = static_cast<float>(262144.0 / (double(M) * M * M));

    // Factors 16, 64, 80 and 128 keep the first-stage running value shifted right by 10 in
    // stage1_carry; 24, 32 and 48 keep it unshifted. Both read 0 alike after PDM_Filter_Init.
    static constexpr bool carry_shifted = !(M == 24 || M == 32 || M == 48);

    // The generic kernels of 16 to 48 test the high-pass flag in mode_flags; those of 64 to 128
    // test the coefficient. PDM_Filter_Init keeps both in agreement.
    static constexpr bool hp_test_by_flag = (M <= 48);
};

// Decimation code (1 to 7) to factor; 0 for an invalid code.
constexpr unsigned factor_of_code(unsigned code) {
    constexpr std::array<unsigned, 8> factors{0, 48, 64, 80, 128, 16, 24, 32};
    return code < factors.size() ? factors[code] : 0;
}

struct FactorConstants {
    unsigned norm_shift; // E
    float norm_scale;    // S
};

template <unsigned M>
constexpr FactorConstants constants_of() {
    return {Factor<M>::norm_shift, Factor<M>::norm_scale};
}

// E and S of a code; both 0 for a code outside 1 to 7, which makes the gain multiplier 0.
constexpr FactorConstants constants_of_code(unsigned code) {
    switch (factor_of_code(code)) {
    case 16:
        return constants_of<16>();
    case 24:
        return constants_of<24>();
    case 32:
        return constants_of<32>();
    case 48:
        return constants_of<48>();
    case 64:
        return constants_of<64>();
    case 80:
        return constants_of<80>();
    case 128:
        return constants_of<128>();
    default:
        return {0, 0.0f};
    }
}

} // namespace pdm
