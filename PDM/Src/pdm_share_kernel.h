// The share method: the kernels' body without the first stage's serial chain.
//
// For every factor, byte position and byte value the table below holds the byte's shares of the
// three outputs it reaches (pdm_shares.h), packed in one 64-bit word: 22 bits for the output of the
// sample being completed, 22 for the next, 20 for the one after. A sample adds the words of its
// bytes to the running word of what earlier bytes owe; the low field is then the finished sum S
// and a shift by 22 moves the other two down. No field can overflow: an output's sum is at most
// M^3 <= 2^21, and the third field holds only the latest bytes' share of an output, at most about
// M^3 / 6.
//
// One table per form of T_0_1_2 (the bit order), built at compile time from the same entries.
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"
#include "pdm_shares.h"
#include "pdm_stages.h"
#include "pdm_table.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pdm {

template <unsigned M>
struct PackedShares {
    static constexpr unsigned N = Factor<M>::N;
    static constexpr unsigned field_bits = 22;
    static constexpr uint64_t field_mask = (uint64_t{1} << field_bits) - 1;

    using Table = std::array<std::array<uint64_t, 256>, N>; // [position][byte]

    static constexpr uint64_t pack(int32_t s0, int32_t s1, int32_t s2) {
        return static_cast<uint64_t>(s0) | (static_cast<uint64_t>(s1) << field_bits) |
               (static_cast<uint64_t>(s2) << (2 * field_bits));
    }

    static constexpr Table make(unsigned form) {
        Table t{};
        for (unsigned p = 0; p < N; ++p) {
            const unsigned first = first_output<M>(p);
            for (unsigned x = 0; x < 256; ++x) {
                const uint32_t e = entry_in_form(x, form);
                t[p][x] = pack(byte_share<M>(e, p, first), byte_share<M>(e, p, first + 1),
                               byte_share<M>(e, p, first + 2));
            }
        }
        return t;
    }

    // The largest share of output n + 2 that one sample's bytes and a carry can bring together.
    static constexpr int64_t largest_third_field() {
        int64_t sum = carry_share<M>(0xFFFFFFFFu, 2);
        for (unsigned p = 0; p < N; ++p) {
            sum += byte_share<M>(stored_entry(0xFF), p, first_output<M>(p) + 2);
        }
        return sum;
    }
    static_assert(int64_t{M} * M * M < (int64_t{1} << field_bits));
    static_assert(largest_third_field() < (int64_t{1} << (64 - 2 * field_bits)));

    static constexpr std::array<Table, 2> tables{make(0), make(1)};
};

template <unsigned M, Gather G, bool HighPass>
struct ShareMethod {
    using F = Factor<M>;
    using P = PackedShares<M>;
    static constexpr unsigned N = F::N;
    // The bytes a sample looks up itself: all, or all but the last, which the next sample takes.
    static constexpr unsigned own_bytes = last_byte_held<M> ? N - 1 : N;

    [[gnu::always_inline]] static inline void run(const uint8_t* in, int16_t* out, uint32_t* mem,
                                                  size_t in_stride, size_t out_stride) {
        const unsigned count = samples_per_call(mem);
        if (count == 0) {
            return; // nothing read or written, history untouched
        }
        const typename P::Table& table = P::tables[LT_Initialization & 1u];
        const uint32_t coefficient = mem[word::hp_coefficient];
        const auto gain = static_cast<int32_t>(mem[word::gain_multiplier]);
        const std::array<int32_t, 3> owed = owed_on_entry<M>(mem);
        uint64_t pending = P::pack(owed[0], owed[1], owed[2]);
        detail::HighPass high_pass(coefficient, mem[word::hp_state], mem[word::hp_prev_input]);

        // The previous sample's last byte; the history already holds the one before the call,
        // and byte 0 has no share.
        uint8_t held = 0;
        for (size_t n = 0; n < count; ++n) {
            uint64_t shares = last_byte_held<M> ? table[N - 1][held] : 0;
#pragma GCC unroll 16
            for (unsigned p = 0; p < own_bytes; ++p) {
                shares += table[p][detail::sample_byte<G, N>(in, n, p, in_stride)];
            }
            if constexpr (last_byte_held<M>) {
                held = detail::sample_byte<G, N>(in, n, N - 1, in_stride);
            }
            const uint64_t sums = pending + shares;
            pending = sums >> P::field_bits;

            const int64_t x = static_cast<int64_t>(sums & P::field_mask) - F::mid_scale;
            const int32_t v = HighPass ? high_pass.step(x) : static_cast<int32_t>(x);
            out[n * out_stride] = detail::output_of<M, HighPass>(v, gain);
        }

        if constexpr (last_byte_held<M>) {
            pending += table[N - 1][held];
        }
        history_on_exit<M, G>(
            mem, static_cast<int32_t>(pending & P::field_mask),
            static_cast<int32_t>((pending >> P::field_bits) & P::field_mask),
            first_stage_end<G>(in, size_t{count} * N, in_stride, shifted_carry<M>(mem)));
        if constexpr (HighPass) {
            mem[word::hp_state] = high_pass.state();
            mem[word::hp_prev_input] = high_pass.prev_input();
        }
    }
};

} // namespace pdm
