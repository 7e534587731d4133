// Each input byte's share of the outputs it reaches, and the history words seen as such shares.
//
// After the table lookup both stages are linear in the bytes: a byte at position p of a sample
// (0 to N-1, in time) adds its entry's field i to the first-stage value of position p + i, and each
// first-stage value adds a row weight to three outputs. So a byte's whole contribution to each
// output is a number that depends only on the factor, the position and the byte's value, and a
// kernel may fetch it from a table instead of running the first stage's serial chain.
//
// A byte reaches at most three consecutive outputs: bytes 0 to N-2 reach their own sample's output
// and the two after it; the last byte of a sample (except at factor 16) reaches the three after
// its own. A kernel therefore counts the last byte of sample n - 1 with the bytes of sample n.
//
// The history words keep their meaning at a call's boundaries: the partial sums hold what the
// first-stage values of earlier bytes owe to the coming outputs, and stage1_carry holds the fields
// the first stage has not yet turned into values. On entry both become "sums owed to the next
// three outputs"; on exit the sums are split back. Both are exact as long as no 10-bit field of
// the first stage's running value overflows, which no stream can make happen.
#pragma once

#include "pdm_factors.h"
#include "pdm_memory.h"
#include "pdm_stages.h"
#include "pdm_table.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pdm {

// The weight of the first-stage value at position k, counted from the first byte of a sample (k may
// lie in a later sample), in the output j samples later than that sample's.
template <unsigned M>
constexpr int32_t stage2_weight(unsigned k, unsigned j) {
    using F = Factor<M>;
    const unsigned later = k / F::N; // samples between the value's and the first one
    const unsigned q = k % F::N;
    if (j < later || j - later > 2) {
        return 0;
    }
    const unsigned d = j - later;
    if constexpr (F::rows == 3) {
        return F::weights[2 - d][q]; // the sum's row, then stage2_partial_2's, then _1's
    } else {
        return d == 0 ? F::weights[1][q] : (d == 1 ? F::weights[0][q] : 0);
    }
}

// Field i (0 to 2) of a first-stage entry or running value; field 3 is what lies above them.
constexpr uint32_t field(uint32_t value, unsigned i) {
    return i < 3 ? (value >> (10 * i)) & 1023u : value >> 30;
}

// The share of the output d samples after its own (d = 0 to 3) of a byte at position p whose
// first-stage entry is `entry`.
template <unsigned M>
constexpr int32_t byte_share(uint32_t entry, unsigned p, unsigned d) {
    int32_t share = 0;
    for (unsigned i = 0; i < 3; ++i) {
        share += static_cast<int32_t>(field(entry, i)) * stage2_weight<M>(p + i, d);
    }
    return share;
}

// The first output a byte at position p reaches, relative to its own sample's: 0 or 1.
template <unsigned M>
constexpr unsigned first_output(unsigned p) {
    return byte_share<M>(stored_entry(0xFF), p, 0) == 0 ? 1 : 0;
}

// True when the last byte of a sample counts with the next sample's bytes.
template <unsigned M>
inline constexpr bool last_byte_held = first_output<M>(Factor<M>::N - 1) == 1;

template <unsigned M>
constexpr bool reaches_three_outputs() {
    constexpr unsigned N = Factor<M>::N;
    for (unsigned p = 0; p < N; ++p) {
        const unsigned first = first_output<M>(p);
        if (first == 0 && byte_share<M>(stored_entry(0xFF), p, 3) != 0) {
            return false;
        }
        if (first == 1 && p != N - 1) {
            return false; // only the last byte may start one output late
        }
    }
    return true;
}
static_assert(reaches_three_outputs<16>() && reaches_three_outputs<24>() &&
              reaches_three_outputs<32>() && reaches_three_outputs<48>() &&
              reaches_three_outputs<64>() && reaches_three_outputs<80>() &&
              reaches_three_outputs<128>());
static_assert(!last_byte_held<16> && last_byte_held<24> && last_byte_held<64> &&
              last_byte_held<128>);

// The entry of byte x in table form `form` (0 stored, 1 swapped).
constexpr uint32_t entry_in_form(unsigned x, unsigned form) {
    return form == 0 ? stored_entry(x) : swapped_entry(stored_entry(x));
}

// stage1_carry as the previous running value shifted right by 10, whatever the factor keeps.
template <unsigned M>
inline uint32_t shifted_carry(const uint32_t* mem) {
    return Factor<M>::carry_shifted ? mem[word::stage1_carry] : mem[word::stage1_carry] >> 10;
}

// What a shifted carry owes to outputs 0 to 2 counted from the sample that starts where it
// applies: its field k goes to the first-stage value of byte k.
template <unsigned M>
constexpr int32_t carry_share(uint32_t carry, unsigned j) {
    int32_t share = 0;
    for (unsigned k = 0; k < 4; ++k) {
        share += static_cast<int32_t>(field(carry, k)) * stage2_weight<M>(k, j);
    }
    return share;
}

// What the history owes to the outputs of a call's first three samples.
template <unsigned M>
inline std::array<int32_t, 3> owed_on_entry(const uint32_t* mem) {
    const uint32_t carry = shifted_carry<M>(mem);
    const auto partial1 = static_cast<int32_t>(mem[word::stage2_partial_1]);
    const auto partial2 = static_cast<int32_t>(mem[word::stage2_partial_2]);
    std::array<int32_t, 3> owed{};
    if constexpr (Factor<M>::rows == 3) {
        owed[0] = partial2;
        owed[1] = partial1;
    } else {
        owed[0] = partial1;
    }
    for (unsigned j = 0; j < 3; ++j) {
        owed[j] += carry_share<M>(carry, j);
    }
    return owed;
}

// The first stage's running value after the last byte of a call, with the serial chain over the
// call's last bytes: three bytes take every field of earlier ones out of it, and a call shorter
// than four bytes still carries fields of the carry it started with.
template <Gather G>
struct FirstStageEnd {
    uint32_t running; // R after the last byte
    uint32_t carry;   // R >> 10
};

template <Gather G>
inline FirstStageEnd<G> first_stage_end(const uint8_t* in, size_t bytes, size_t in_stride,
                                        uint32_t carry_in) {
    const size_t tail = bytes < 4 ? bytes : 4;
    uint32_t carry = bytes <= 4 ? carry_in : 0;
    uint32_t running = 0;
    for (size_t t = bytes - tail; t < bytes; ++t) {
        running = T_0_1_2[detail::call_byte<G>(in, t, in_stride)] + carry;
        carry = running >> 10;
    }
    return {running, carry};
}

// Writes the partial sums and stage1_carry back from what the call's bytes (and the history it
// started with) owe to the two outputs after its last sample, `owed0` and `owed1`.
template <unsigned M, Gather G>
inline void history_on_exit(uint32_t* mem, int32_t owed0, int32_t owed1, FirstStageEnd<G> end) {
    // The partial sums hold only what first-stage values already formed owe; what the fields
    // still in the carry owe stays with the carry.
    const int32_t partial_next = owed0 - carry_share<M>(end.carry, 0);
    if constexpr (Factor<M>::rows == 3) {
        mem[word::stage2_partial_2] = static_cast<uint32_t>(partial_next);
        mem[word::stage2_partial_1] = static_cast<uint32_t>(owed1 - carry_share<M>(end.carry, 1));
    } else {
        mem[word::stage2_partial_1] = static_cast<uint32_t>(partial_next);
    }
    mem[word::stage1_carry] = Factor<M>::carry_shifted ? end.carry : end.running;
}

} // namespace pdm
