#include "cycle_model.h"

#include <bit>

namespace emu {
namespace {

enum class Kind { other, single_load, single_store, branch };

struct Cost {
    uint32_t cycles;
    Kind kind;
};

constexpr uint32_t kTakenBranch = 3;

// A conditional branch's cost from the sign of its offset: backwards is a loop, taken.
Cost conditional(int32_t offset) {
    return {offset < 0 ? kTakenBranch : 1, Kind::branch};
}

int32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

Cost cost16(uint16_t hw) {
    if ((hw & 0xF800) == 0x4800 || (hw & 0xF000) == 0x9000 || (hw & 0xF000) == 0x5000 ||
        (hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000) {
        // Literal, SP-relative, register-offset and immediate-offset loads and stores; bit 11
        // tells a load (bit 11 of the register-offset forms is also set for every load).
        const bool load = (hw & 0xF800) == 0x4800 || (hw & 0x0800) != 0;
        return {1, load ? Kind::single_load : Kind::single_store};
    }
    if ((hw & 0xFE00) == 0xB400) { // PUSH
        return {1 + static_cast<uint32_t>(std::popcount(hw & 0x1FFu)), Kind::other};
    }
    if ((hw & 0xFE00) == 0xBC00) { // POP, taking the PC refills the pipeline
        const bool pc = (hw & 0x100u) != 0;
        return {1 + static_cast<uint32_t>(std::popcount(hw & 0x1FFu)) + (pc ? 2u : 0u),
                pc ? Kind::branch : Kind::other};
    }
    if ((hw & 0xF000) == 0xC000) { // LDM, STM
        return {1 + static_cast<uint32_t>(std::popcount(hw & 0xFFu)), Kind::other};
    }
    if ((hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) { // B<cond>
        return conditional(sign_extend(hw & 0xFFu, 8));
    }
    if ((hw & 0xF800) == 0xE000 || (hw & 0xFF00) == 0x4700) { // B, BX, BLX
        return {kTakenBranch, Kind::branch};
    }
    if ((hw & 0xF500) == 0xB100) { // CBZ, CBNZ: forwards only
        return {1, Kind::branch};
    }
    return {1, Kind::other};
}

Cost cost32(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xFE00) == 0xF800) { // LDR, STR and their byte and halfword forms
        return {1, (hw1 & 0x0010) != 0 ? Kind::single_load : Kind::single_store};
    }
    if ((hw1 & 0xFE40) == 0xE840) { // LDRD, STRD (and the exclusive and table-branch forms)
        return {3, Kind::other};
    }
    if ((hw1 & 0xFE40) == 0xE800) { // LDM, STM
        return {1 + static_cast<uint32_t>(std::popcount(hw2)), Kind::other};
    }
    if ((hw1 & 0xFF80) == 0xFB00) { // 32-bit multiplies: two when accumulating
        return {(hw2 >> 12) != 0xF ? 2u : 1u, Kind::other};
    }
    if ((hw1 & 0xFFD0) == 0xFB90) { // SDIV, UDIV
        return {7, Kind::other};
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) != 0) { // B.W, BL, B<cond>.W
        if ((hw2 & 0x5000) == 0x0000 && (hw1 & 0x0380) != 0x0380) {
            return conditional((hw1 & 0x0400) != 0 ? -1 : 1);
        }
        return {kTakenBranch, Kind::branch};
    }
    return {1, Kind::other};
}

} // namespace

uint32_t estimated_cycles(std::span<const uint8_t> code) {
    uint32_t cycles = 0;
    Kind previous = Kind::other;
    for (size_t at = 0; at + 1 < code.size();) {
        const auto hw = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
        Cost cost{1, Kind::other};
        if ((hw & 0xE000) == 0xE000 && (hw & 0x1800) != 0) {
            if (at + 3 >= code.size()) {
                break;
            }
            const auto hw2 = static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8));
            cost = cost32(hw, hw2);
            at += 4;
        } else {
            cost = cost16(hw);
            at += 2;
        }
        if (cost.kind == Kind::single_load) {
            // A load waits a cycle for its data unless it overlaps a neighbouring single access.
            const bool overlaps = previous == Kind::single_load || previous == Kind::single_store;
            cost.cycles += overlaps ? 0 : 1;
        }
        cycles += cost.cycles;
        previous = cost.kind;
    }
    return cycles;
}

} // namespace emu
