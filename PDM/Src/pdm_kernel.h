// The decimation kernel family: one body for all fourteen kernels.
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
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"
#include "pdm_table.h"

#include <cstddef>
#include <cstdint>

namespace pdm {

// How the bytes of one channel are taken from the input buffer.
enum class Gather {
    swapped_pairs, // one channel of 16-bit words, high byte first: byte t at t ^ 1
    linear,        // one channel in memory order: byte t at t
    strided,       // interleaved channels: byte t at t x in_channels, whatever the endianness
};

namespace detail {

// Byte t (in time) of output sample n, which takes N bytes of the channel.
template <Gather G, unsigned N>
inline uint8_t sample_byte(const uint8_t* in, size_t n, unsigned t, size_t stride) {
    if constexpr (G == Gather::swapped_pairs && N % 2 == 0) {
        return (in + n * N)[t ^ 1u]; // the sample's bytes are whole words of their own
    } else if constexpr (G == Gather::swapped_pairs) {
        return in[(n * N + t) ^ 1u]; // odd N: a word may straddle two samples
    } else if constexpr (G == Gather::linear) {
        return (in + n * N)[t];
    } else {
        return (in + n * N * stride)[t * stride];
    }
}

// One step of the DC blocker in 32-bit wrap-around arithmetic. Returns the new state, 2r, with
// r = (t x a + 2^31) >> 32 from the exact 64-bit product.
inline int32_t high_pass(int32_t x, uint32_t coefficient, int32_t& state, int32_t& prev_input) {
    const auto t = static_cast<int32_t>(static_cast<uint32_t>(state) + static_cast<uint32_t>(x) -
                                        static_cast<uint32_t>(prev_input));
    const int64_t product = int64_t{t} * int64_t{coefficient};
    const auto r = static_cast<int32_t>((product + (int64_t{1} << 31)) >> 32);
    state = static_cast<int32_t>(static_cast<uint32_t>(r) << 1);
    prev_input = x;
    return state;
}

// Normalising shift, gain and saturation. The rounding constant is 2^31 before a shift by 34:
// that is the converter's defined rounding, not a half of the last unit.
template <unsigned E>
inline int16_t output_stage(int32_t v, int32_t gain) {
    const auto z = static_cast<int32_t>(static_cast<uint32_t>(v) << E);
    // (p + 2^31) >> 34 is the upper word of p + 2^31 shifted right by 2 more; it fits 32 bits.
    const auto upper = static_cast<int32_t>((int64_t{gain} * z + (int64_t{1} << 31)) >> 32);
    const int32_t y = upper >> 2;
    return static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : (y < INT16_MIN ? INT16_MIN : y));
}

// A row's weighted sum of the sample's first-stage values, from their three running sums.
template <unsigned M, size_t Row>
inline int32_t row_sum(int32_t i1, int32_t i2, int32_t i3) {
    constexpr auto t = Factor<M>::row_terms[Row];
    return t.a * i1 + t.b * i2 + t.c * i3;
}

} // namespace detail

// The body every kernel runs. in_stride is used only by Gather::strided; out_stride is the
// distance between output samples.
// Inlined into each kernel, so that the strides a kernel fixes become constants.
template <unsigned M, Gather G, bool HighPass>
[[gnu::always_inline]] inline void convert(const uint8_t* in, int16_t* out, uint32_t* mem,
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

// One channel of big-endian 16-bit words, high-pass on, output stride 1.
template <unsigned M>
uint32_t fused_kernel(const uint8_t* in, int16_t* out, uint32_t* mem) {
    convert<M, Gather::swapped_pairs, true>(in, out, mem, 1, 1);
    return 0;
}

// Any stream: the layout and the high-pass switch are read from the internal memory.
template <unsigned M>
uint32_t generic_kernel(const uint8_t* in, int16_t* out, uint32_t* mem) {
    const uint32_t flags = mem[word::mode_flags];
    const size_t in_stride = in_channels(mem);
    const size_t out_stride = out_channels(mem);
    const bool high_pass_on = Factor<M>::hp_test_by_flag ? (flags & mode::high_pass) != 0
                                                         : mem[word::hp_coefficient] != 0;
    const Gather gather = in_stride != 1               ? Gather::strided
                          : (flags & mode::big_endian) ? Gather::swapped_pairs
                                                       : Gather::linear;
    auto run = [&]<Gather G>() {
        if (high_pass_on) {
            convert<M, G, true>(in, out, mem, in_stride, out_stride);
        } else {
            convert<M, G, false>(in, out, mem, in_stride, out_stride);
        }
    };
    switch (gather) {
    case Gather::swapped_pairs:
        run.template operator()<Gather::swapped_pairs>();
        break;
    case Gather::linear:
        run.template operator()<Gather::linear>();
        break;
    case Gather::strided:
        run.template operator()<Gather::strided>();
        break;
    }
    return 0;
}

} // namespace pdm
