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

    // What links one sample to the next within a call.
    struct Loop {
        const typename P::Table& table;
        uint64_t pending; // what earlier bytes owe to the next three outputs, packed
        detail::HighPass high_pass;
        int32_t gain;
        uint8_t held; // the previous sample's last byte; the history holds the one before the call

        // The samples in runs of up to 64: first each one's value before saturation, then the
        // run saturated and stored at once, which vectorises.
        template <bool MayWrap>
        [[gnu::always_inline]] inline void samples(const uint8_t* in, int16_t* out, size_t count,
                                                   size_t in_stride, size_t out_stride) {
            constexpr size_t kRun = 64;
            int32_t values[kRun];
            for (size_t start = 0; start < count; start += kRun) {
                const size_t run = count - start < kRun ? count - start : kRun;
                unsaturated<MayWrap>(in + start * N * in_stride, values, run, in_stride);
                if (out_stride == 1) {
                    for (size_t i = 0; i < run; ++i) {
                        out[start + i] = detail::saturated16(values[i]);
                    }
                } else {
                    int16_t samples[kRun];
                    for (size_t i = 0; i < run; ++i) {
                        samples[i] = detail::saturated16(values[i]);
                    }
                    for (size_t i = 0; i < run; ++i) {
                        out[(start + i) * out_stride] = samples[i];
                    }
                }
            }
        }

        template <bool MayWrap>
        [[gnu::always_inline]] inline void unsaturated(const uint8_t* in, int32_t* values,
                                                       size_t count, size_t in_stride) {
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
                const int32_t v =
                    HighPass ? high_pass.template step<MayWrap>(x) : static_cast<int32_t>(x);
                values[n] = detail::unsaturated_output<M, HighPass>(v, gain);
            }
        }
    };

    [[gnu::always_inline]] static inline void run(const uint8_t* in, int16_t* out, uint32_t* mem,
                                                  size_t in_stride, size_t out_stride) {
        const unsigned count = samples_per_call(mem);
        if (count == 0) {
            return; // nothing read or written, history untouched
        }
        const std::array<int32_t, 3> owed = owed_on_entry<M>(mem);
        Loop loop{P::tables[LT_Initialization & 1u], P::pack(owed[0], owed[1], owed[2]),
                  detail::HighPass(mem[word::hp_coefficient], mem[word::hp_state],
                                   mem[word::hp_prev_input]),
                  static_cast<int32_t>(mem[word::gain_multiplier]), 0};
        if (HighPass && loop.high_pass.may_wrap()) {
            loop.template samples<true>(in, out, count, in_stride, out_stride);
        } else {
            loop.template samples<false>(in, out, count, in_stride, out_stride);
        }
        const typename P::Table& table = loop.table;
        uint64_t pending = loop.pending;
        const detail::HighPass& high_pass = loop.high_pass;
        if constexpr (last_byte_held<M>) {
            pending += table[N - 1][loop.held];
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
