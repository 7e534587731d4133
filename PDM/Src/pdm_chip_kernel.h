// D64_1CH_HTONS_VOL_HP as the Cortex-M4 runs it: the share method (pdm_shares.h) in the
// instructions that core has.
//
// One table of 256 x 8 entries of two words, [byte value][position], 16 KB of flash: the first
// word packs the byte's share of the output of the sample it completes (low half) and of the one
// two samples later (high half), the second word its share of the output in between, from which
// the mid-scale level is taken at position 0. A byte's entry is one LDRD at the table plus the byte
// times 64 plus the position times 8, and eight entries add up without a carry between the halves
// (each half's sum stays below 2^16). The last byte of a sample counts with the next sample.
//
// The high-pass filter keeps u = 2r - x(n-1), so that t = u + x, r = the rounded upper word of
// t x a (SMMULR), u = 2r - x: three instructions. The output is the rounded upper word of
// gain x (r << 11) (SMMULR again), shifted right by 2 and saturated to 16 bits in one SSAT.
//
// Everything here is portable C++ and runs on a PC too, where the tests hold it against the share
// kernel. The table is for the stored form of T_0_1_2 (bit order LSB); the swapped form takes the
// table method.
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"
#include "pdm_shares.h"
#include "pdm_stages.h"
#include "pdm_table.h"
#include "pdm_table_kernel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pdm::chip {

inline constexpr unsigned kFactor = 64;
inline constexpr unsigned kBytes = Factor<kFactor>::N;

struct Share {
    uint32_t near_far; // low half: the completed sample's output; high half: two samples later
    int32_t middle;    // the output one sample later, less the mid-scale level at position 0
};
using ShareTable = std::array<std::array<Share, kBytes>, 256>; // [byte value][position]

constexpr ShareTable make_share_table() {
    ShareTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned p = 0; p < kBytes; ++p) {
            const uint32_t e = stored_entry(x);
            const unsigned first = first_output<kFactor>(p);
            const auto near = static_cast<uint32_t>(byte_share<kFactor>(e, p, first));
            const auto far = static_cast<uint32_t>(byte_share<kFactor>(e, p, first + 2));
            const int32_t middle =
                byte_share<kFactor>(e, p, first + 1) - (p == 0 ? Factor<kFactor>::mid_scale : 0);
            t[x][p] = {near | (far << 16), middle};
        }
    }
    return t;
}

// Each half's sum over the eight bytes of a sample stays below 2^16.
constexpr bool halves_hold_a_sample() {
    int32_t near = 0, far = 0;
    for (unsigned p = 0; p < kBytes; ++p) {
        near += byte_share<kFactor>(stored_entry(0xFF), p, first_output<kFactor>(p));
        far += byte_share<kFactor>(stored_entry(0xFF), p, first_output<kFactor>(p) + 2);
    }
    return near <= 0xFFFF && far <= 0xFFFF;
}
static_assert(halves_hold_a_sample());
static_assert(last_byte_held<kFactor>);

inline constexpr ShareTable kShareTable = make_share_table();

// The filter's state between samples: what the outputs ahead are owed, and the high-pass filter.
struct Loop {
    int32_t near;   // the coming sample's output less mid-scale, without its own bytes' shares
    int32_t middle; // the output after it, from the bytes already seen
    int32_t u;      // 2r - x(n-1)
    int32_t r;
    int32_t x;
    unsigned held; // the last byte of the previous sample
};

// The two Cortex-M4 instructions the kernel is written around, in portable form. The chip's build
// passes its own (pdm_kernels_chip.cpp), since the compiler forms neither from plain C++.
struct PortableInstructions {
    // SMMULR: the upper word of a x b, rounded.
    static int32_t smmulr(int32_t a, int32_t b) {
        return static_cast<int32_t>((int64_t{a} * b + (int64_t{1} << 31)) >> 32);
    }
    // SSAT #16 with ASR #2: v >> 2 saturated to 16 bits.
    static int16_t ssat16_asr2(int32_t v) {
        const int32_t y = v >> 2;
        return static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : (y < INT16_MIN ? INT16_MIN : y));
    }
    // Samples 1 to count - 1 of a call.
    template <bool WideCoefficient>
    static void later_samples(Loop& s, const uint8_t* in, int16_t* out, unsigned count, int32_t a,
                              int32_t gain);
};

inline uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w); // one LDR: the core reads unaligned words
    return w;
}

// One sample: eight table entries, the sums moved one output on, the high-pass step and the output.
// A coefficient of 2^31 or more is a negative SMMULR operand: t x a is then t x (a - 2^32) + t
// 2^32.
template <class Isa, bool WideCoefficient>
inline int16_t sample(Loop& s, const uint8_t* in, int32_t a, int32_t gain, int32_t far_extra) {
    const Share& last = kShareTable[s.held][kBytes - 1];
    uint32_t near_far = last.near_far;
    int32_t middle = last.middle;
    auto add = [&](unsigned byte, unsigned position) {
        near_far += kShareTable[byte][position].near_far;
        middle += kShareTable[byte][position].middle;
    };
    // Bytes in time: the high byte of each 16-bit word first.
    const uint32_t w0 = load_word(in);
    add((w0 >> 8) & 255u, 0);
    add(w0 & 255u, 1);
    add(w0 >> 24, 2);
    add((w0 >> 16) & 255u, 3);
    const uint32_t w1 = load_word(in + 4);
    add((w1 >> 8) & 255u, 4);
    add(w1 & 255u, 5);
    add(w1 >> 24, 6);
    s.held = (w1 >> 16) & 255u;

    s.x = s.near + static_cast<int32_t>(near_far & 0xFFFFu);
    s.near = s.middle + middle;
    s.middle = static_cast<int32_t>(near_far >> 16) + far_extra;

    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(s.u) + static_cast<uint32_t>(s.x));
    s.r = Isa::smmulr(t, a);
    if constexpr (WideCoefficient) {
        s.r = static_cast<int32_t>(static_cast<uint32_t>(s.r) + static_cast<uint32_t>(t));
    }
    s.u = static_cast<int32_t>((static_cast<uint32_t>(s.r) << 1) - static_cast<uint32_t>(s.x));
    return Isa::ssat16_asr2(
        Isa::smmulr(gain, static_cast<int32_t>(static_cast<uint32_t>(s.r) << 11)));
}

// Samples 1 to count - 1 of a call, one by one.
template <class Isa, bool WideCoefficient>
void later_samples(Loop& s, const uint8_t* in, int16_t* out, unsigned count, int32_t a,
                   int32_t gain) {
    for (unsigned n = 1; n < count; ++n) {
        out[n] = sample<Isa, WideCoefficient>(s, in + n * kBytes, a, gain, 0);
    }
}

template <bool WideCoefficient>
void PortableInstructions::later_samples(Loop& s, const uint8_t* in, int16_t* out, unsigned count,
                                         int32_t a, int32_t gain) {
    chip::later_samples<PortableInstructions, WideCoefficient>(s, in, out, count, a, gain);
}

template <class Isa, bool WideCoefficient>
void convert(const uint8_t* in, int16_t* out, uint32_t* mem, unsigned count) {
    const auto a = static_cast<int32_t>(mem[word::hp_coefficient]);
    const auto gain = static_cast<int32_t>(mem[word::gain_multiplier]);
    const std::array<int32_t, 3> owed = owed_on_entry<kFactor>(mem);
    Loop s{owed[0] - Factor<kFactor>::mid_scale,
           owed[1],
           static_cast<int32_t>(mem[word::hp_state] - mem[word::hp_prev_input]),
           0,
           0,
           0};
    // The first sample also brings what the carry owes to the output two samples on.
    out[0] = sample<Isa, WideCoefficient>(s, in, a, gain, owed[2]);
    Isa::template later_samples<WideCoefficient>(s, in, out, count, a, gain);

    const Share& last = kShareTable[s.held][kBytes - 1];
    history_on_exit<kFactor, Gather::swapped_pairs>(
        mem, s.near + Factor<kFactor>::mid_scale + static_cast<int32_t>(last.near_far & 0xFFFFu),
        s.middle + last.middle,
        first_stage_end<Gather::swapped_pairs>(in, size_t{count} * kBytes, 1,
                                               shifted_carry<kFactor>(mem)));
    mem[word::hp_state] = static_cast<uint32_t>(s.r) << 1;
    mem[word::hp_prev_input] = static_cast<uint32_t>(s.x);
}

// D64_1CH_HTONS_VOL_HP with the instructions of Isa.
template <class Isa>
uint32_t d64_fused(const uint8_t* in, int16_t* out, uint32_t* mem) {
    const unsigned count = samples_per_call(mem);
    if (count == 0) {
        return 0; // nothing read or written, history untouched
    }
    if (LT_Initialization != 0) {
        return fused_kernel<TableMethod, kFactor>(in, out, mem);
    }
    if (mem[word::hp_coefficient] < (1u << 31)) {
        convert<Isa, false>(in, out, mem, count);
    } else {
        convert<Isa, true>(in, out, mem, count);
    }
    return 0;
}

} // namespace pdm::chip
