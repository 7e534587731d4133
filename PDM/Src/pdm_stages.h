// What every kernel body shares: how the bytes of one channel are gathered, the high-pass step and
// the output stage, and the two entry points (fused and generic) around a body.
//
// A body is a class template Body<M, Gather, HighPass> with a static
//   void run(const uint8_t* in, int16_t* out, uint32_t* mem, size_t in_stride, size_t out_stride)
// that converts samples_per_call samples and leaves the history words as the next call expects.
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"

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

// Byte t (in time, counted from the start of the call) of the channel.
template <Gather G>
inline uint8_t call_byte(const uint8_t* in, size_t t, size_t stride) {
    if constexpr (G == Gather::swapped_pairs) {
        return in[t ^ 1u];
    } else if constexpr (G == Gather::linear) {
        return in[t];
    } else {
        return in[t * stride];
    }
}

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

// One step of the DC blocker y(n) = a (y(n-1) + x(n) - x(n-1)) in 32-bit wrap-around arithmetic,
// with y held as the state 2r: t = state + x - x(n-1), r = (t x a + 2^31) >> 32 from the exact
// 64-bit product. Returns the new state, 2r.
inline int32_t high_pass(int32_t x, uint32_t coefficient, int32_t& state, int32_t& prev_input) {
    const auto t = static_cast<int32_t>(static_cast<uint32_t>(state) + static_cast<uint32_t>(x) -
                                        static_cast<uint32_t>(prev_input));
    const int64_t product = int64_t{t} * int64_t{coefficient};
    const auto r = static_cast<int32_t>((product + (int64_t{1} << 31)) >> 32);
    state = static_cast<int32_t>(static_cast<uint32_t>(r) << 1);
    prev_input = x;
    return state;
}

// The same step with r kept instead of 2r, its chain through r cut to one multiply, one addition
// and one shift: t x a = r x 2a + (x - x(n-1)) x a, where only the first product waits for the
// previous step. That holds while t = 2r + x - x(n-1) needs no wrap-around.
//
// With a = alpha 2^31 the step is y(n) = alpha t + e, |e| <= 1 (y = 2r), and v = y - alpha x obeys
// v(n) = alpha v(n-1) - alpha (1 - alpha) x(n-1) + e, so |v| <= alpha X + 1 / (1 - alpha) from a
// cleared state, where X bounds |x| (2^21 for every factor, also right after a change of factor).
// Then |t| <= 4X + 1 / (1 - alpha), far below 2^31 while 1 - alpha > 2^-21: no coefficient under
// 2^31 - 2^10 can wrap. Larger ones take the step that tests for it and wraps t as defined.
class HighPass {
  public:
    HighPass(uint32_t coefficient, uint32_t state, uint32_t prev_input)
        : a_(coefficient), twice_a_(uint64_t{coefficient} << 1),
          r_(static_cast<int32_t>(state) >> 1), prev_(static_cast<int32_t>(prev_input)) {}

    // True when the coefficient may drive t beyond 32 bits.
    bool may_wrap() const { return a_ >= (1u << 31) - (1u << 10); }

    // x is the sample after mid-scale removal, which lies well within 32 signed bits.
    template <bool MayWrap>
    int32_t step(int64_t x) {
        const int64_t d = x - prev_;
        const int64_t t = 2 * r_ + d;
        prev_ = x;
        if (!MayWrap || t == static_cast<int32_t>(t)) [[likely]] {
            // Modulo 2^64 the sum is t x a + 2^31, which lies within 64 signed bits.
            auto rest = static_cast<uint64_t>(d * int64_t{a_} + (int64_t{1} << 31));
            keep_whole(rest);
            r_ = static_cast<int64_t>(static_cast<uint64_t>(r_) * twice_a_ + rest) >> 32;
        } else {
            const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(t));
            r_ = (int64_t{wrapped} * int64_t{a_} + (int64_t{1} << 31)) >> 32;
        }
        return static_cast<int32_t>(r_);
    }

    // The history words: the state 2r (always even) and the previous input.
    uint32_t state() const { return static_cast<uint32_t>(r_) << 1; }
    uint32_t prev_input() const { return static_cast<uint32_t>(prev_); }

  private:
    // Keeps the compiler from splitting `rest` into terms it adds one by one after the multiply
    // that waits for r, which would lengthen the chain again.
    static void keep_whole(uint64_t& value) {
#if defined(__GNUC__)
        asm("" : "+r"(value));
#else
        (void)value;
#endif
    }

    uint32_t a_;
    uint64_t twice_a_;
    int64_t r_;    // within 32 signed bits
    int64_t prev_; // within 32 signed bits
};

// Normalising shift, gain and saturation. The rounding constant is 2^31 before a shift by 34:
// that is the converter's defined rounding, not a half of the last unit.
template <unsigned Shift>
inline int16_t output_stage(int32_t v, int32_t gain) {
    const auto z = static_cast<int32_t>(static_cast<uint32_t>(v) << Shift);
    // (p + 2^31) >> 34 is the upper word of p + 2^31 shifted right by 2 more; it fits 32 bits.
    const auto upper = static_cast<int32_t>((int64_t{gain} * z + (int64_t{1} << 31)) >> 32);
    const int32_t y = upper >> 2;
    return static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : (y < INT16_MIN ? INT16_MIN : y));
}

// The output stage as the share method runs it, in two steps: the value before saturation of a
// sample whose filtered value is v (with the high-pass filter on, v is r, and the state 2r is
// shifted by E; without it v is x), then the saturation, which a loop of its own vectorises.
template <unsigned M, bool HighPass>
inline int32_t unsaturated_output(int32_t v, int32_t gain) {
    constexpr unsigned shift = Factor<M>::norm_shift + (HighPass ? 1 : 0);
    const auto z = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
    return static_cast<int32_t>((int64_t{gain} * z + (int64_t{1} << 31)) >> 32) >> 2;
}

inline int16_t saturated16(int32_t y) {
    return static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : (y < INT16_MIN ? INT16_MIN : y));
}

} // namespace detail

// One channel of big-endian 16-bit words, high-pass on, output stride 1.
template <template <unsigned, Gather, bool> class Body, unsigned M>
uint32_t fused_kernel(const uint8_t* in, int16_t* out, uint32_t* mem) {
    Body<M, Gather::swapped_pairs, true>::run(in, out, mem, 1, 1);
    return 0;
}

// Any stream: the layout and the high-pass switch are read from the internal memory.
template <template <unsigned, Gather, bool> class Body, unsigned M>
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
            Body<M, G, true>::run(in, out, mem, in_stride, out_stride);
        } else {
            Body<M, G, false>::run(in, out, mem, in_stride, out_stride);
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
