// The table method: the kernels' body as the stages are defined, byte by byte.
//
// A kernel turns N x samples_per_call bytes of one channel into samples_per_call PCM samples:
//   1. first stage, per byte: R = T_0_1_2[byte] + (previous R >> 10), value s = R & 1023
//      (a length-8 sinc^3 over the byte and the two before it, decimating by 8);
//   2. second stage, per N bytes: the length-N sinc^3 over the first-stage values, spread over
//      three rows of weights and two partial sums carried to the next outputs (each row a
//      quadratic, taken from three running sums of the values);
//   3. mid-scale removal: x = S - M^3/2;
//   4. optional DC blocker y(n) = a (y(n-1) + x(n) - x(n-1)), a = hp_coefficient / 2^31;
//   5. output: (gain_multiplier x (v << E) + 2^31) >> 34, saturated to 16 bits.
// Integer arithmetic only; the history lives in locals during a call and goes back to the
// internal memory once at its end.
//
// The serial chain of step 1 costs a few cycles per byte; the share kernels (pdm_share_kernel.h)
// compute the same samples without it. This body stays as the measure they are compared with, and
// as the chip's kernel wherever the chip has no share table.
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"
#include "pdm_stages.h"
#include "pdm_table.h"

#include <cstddef>
#include <cstdint>

namespace pdm {

namespace detail {

// A row's weighted sum of the sample's first-stage values, from their three running sums.
template <unsigned M, size_t Row>
inline int32_t row_sum(int32_t i1, int32_t i2, int32_t i3) {
    constexpr auto t = Factor<M>::row_terms[Row];
    return t.a * i1 + t.b * i2 + t.c * i3;
}

} // namespace detail

template <unsigned M, Gather G, bool HighPass>
struct TableMethod {
    // in_stride is used only by Gather::strided; out_stride is the distance between output
    // samples. Inlined into each kernel, so that the strides a kernel fixes become constants.
    [[gnu::always_inline]] static inline void run(const uint8_t* in, int16_t* out, uint32_t* mem,
                                                  size_t in_stride, size_t out_stride) {
        using F = Factor<M>;
        constexpr unsigned N = F::N;

        const unsigned count = samples_per_call(mem);
        if (count == 0) {
            return; // nothing read or written, history untouched
        }
        const uint32_t* const table = T_0_1_2;
        const uint32_t coefficient = mem[word::hp_coefficient];
        const auto gain = static_cast<int32_t>(mem[word::gain_multiplier]);

        // carry is always the previous running value shifted right by 10.
        uint32_t carry = F::carry_shifted ? mem[word::stage1_carry] : mem[word::stage1_carry] >> 10;
        uint32_t running = 0;
        auto partial1 = static_cast<int32_t>(mem[word::stage2_partial_1]);
        auto partial2 = static_cast<int32_t>(mem[word::stage2_partial_2]);
        auto hp_state = static_cast<int32_t>(mem[word::hp_state]);
        auto hp_prev = static_cast<int32_t>(mem[word::hp_prev_input]);

        for (size_t n = 0; n < count; ++n) {
            int32_t i1 = 0, i2 = 0, i3 = 0;
#pragma GCC unroll 16
            for (unsigned t = 0; t < N; ++t) {
                running = table[detail::sample_byte<G, N>(in, n, t, in_stride)] + carry;
                carry = running >> 10;
                i1 += static_cast<int32_t>(running & 1023u);
                i2 += i1;
                i3 += i2;
            }

            int32_t sum;
            if constexpr (F::rows == 2) {
                sum = partial1 + detail::row_sum<M, 1>(i1, i2, i3);
                partial1 = detail::row_sum<M, 0>(i1, i2, i3);
            } else {
                sum = partial2 + detail::row_sum<M, 2>(i1, i2, i3);
                partial2 = partial1 + detail::row_sum<M, 1>(i1, i2, i3);
                partial1 = detail::row_sum<M, 0>(i1, i2, i3);
            }

            int32_t v = sum - F::mid_scale;
            if constexpr (HighPass) {
                v = detail::high_pass(v, coefficient, hp_state, hp_prev);
            }
            out[n * out_stride] = detail::output_stage<F::norm_shift>(v, gain);
        }

        mem[word::stage1_carry] = F::carry_shifted ? carry : running;
        mem[word::stage2_partial_1] = static_cast<uint32_t>(partial1);
        if constexpr (F::rows == 3) {
            mem[word::stage2_partial_2] = static_cast<uint32_t>(partial2);
        }
        mem[word::hp_state] = static_cast<uint32_t>(hp_state);
        mem[word::hp_prev_input] = static_cast<uint32_t>(hp_prev);
    }
};

} // namespace pdm
