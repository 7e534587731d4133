/*
 * Decides whether the guest is spinning in a loop that can be skipped. wait_safe_code vets a
 * block's instructions by their encoding, and WaitLoops measures one iteration at a time between
 * two arrivals at the same head. at_head judges the iteration just ended, records it in repeat_ if
 * the registers came back unchanged, and then starts measuring the next one.
 */
#include "wait_loop.h"

#include <algorithm>

namespace emu {
namespace {

bool is_32bit(uint16_t first_halfword) {
    // Leading five bits 0x1D, 0x1E and 0x1F mark a 32-bit instruction: 0xF000 gives 0x1E, while
    // the 16-bit branch 0xE7FE gives 0x1C.
    return (first_halfword >> 11) >= 0x1D;
}

// 16-bit Thumb: stores other than PUSH, and supervisor calls, breakpoints, sleep hints and CPS.
bool unsafe16(uint16_t hw) {
    if ((hw & 0xFE00) == 0xB400) {
        return false; // PUSH
    }
    // Operation codes 0 to 2 are STR, STRH and STRB with a register offset; 3 to 7 are loads.
    const bool store_register = (hw >> 12) == 0x5 && ((hw >> 9) & 7u) <= 2;
    const uint16_t top5 = hw >> 11;
    const bool store_immediate = top5 == 0x0C || top5 == 0x0E || top5 == 0x10 || top5 == 0x12;
    const bool store_multiple = top5 == 0x18;
    const bool system = (hw & 0xFF00) == 0xDF00 || (hw & 0xFF00) == 0xBE00 ||
                        (hw & 0xFFE8) == 0xB660 ||
                        (hw == 0xBF10 || hw == 0xBF20 || hw == 0xBF30 || hw == 0xBF40);
    return store_register || store_immediate || store_multiple || system;
}

// 32-bit Thumb: stores other than the pushes (STMDB SP!, STR Rt, [SP, #-4]!), coprocessor and
// floating-point instructions, MSR, and the hints and CPS.
bool unsafe32(uint16_t hw1, uint16_t hw2) {
    if (hw1 == 0xE92D || (hw1 == 0xF84D && (hw2 & 0x0FFF) == 0x0D04)) {
        return false;
    }
    // Bit 4 of the first halfword tells a load (1) from a store (0), here and for the single
    // stores below.
    const bool store_multiple_dual_exclusive = (hw1 & 0xFE00) == 0xE800 && (hw1 & 0x10) == 0;
    const bool store_single = (hw1 & 0xFF10) == 0xF800;
    const bool coprocessor = (hw1 & 0xEC00) == 0xEC00;
    const bool system = ((hw1 & 0xFFE0) == 0xF380 || hw1 == 0xF3AF) && (hw2 & 0xD000) == 0x8000;
    return store_multiple_dual_exclusive || store_single || coprocessor || system;
}

// The PC is left out because both snapshots are taken at the same head. Floating-point registers
// need no watching, as unsafe32 refuses the instructions that use them.
constexpr int kWatchedRegisters[] = {
    UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,   UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10,  UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_CONTROL,
};

} // namespace

bool wait_safe_code(const uint8_t* code, uint32_t size) {
    for (uint32_t at = 0; at + 1 < size;) {
        const auto hw = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
        if (!is_32bit(hw)) {
            if (unsafe16(hw)) {
                return false;
            }
            at += 2;
            continue;
        }
        // A block that ends halfway through a 32-bit instruction cannot be judged, so it is
        // refused.
        if (at + 3 >= size) {
            return false;
        }
        const auto hw2 = static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8));
        if (unsafe32(hw, hw2)) {
            return false;
        }
        at += 4;
    }
    return true;
}

WaitLoops::Registers WaitLoops::registers() const {
    static_assert(std::size(kWatchedRegisters) == kRegisterCount);
    Registers values{};
    int ids[kRegisterCount];
    void* out[kRegisterCount];
    for (int i = 0; i < kRegisterCount; ++i) {
        ids[i] = kWatchedRegisters[i];
        out[i] = &values[static_cast<size_t>(i)];
    }
    uc_reg_read_batch(cpu_.engine(), ids, out, kRegisterCount);
    return values;
}

// on_block adds the head's own block after this, so the block count and the code range start out
// empty.
void WaitLoops::begin_iteration(uint32_t address, const Moment& moment) {
    head_ = address;
    at_head_ = moment;
    reads_ = 0;
    stable_until_ = kNever;
    spoiled_ = false;
    safe_ = true;
    blocks_ = 0;
    lowest_ = highest_ = address;
}

bool WaitLoops::at_head(uint32_t address, const Moment& now) {
    bool repeated = false;
    if (address != head_) { // entered by a backward branch
        begin_iteration(address, now);
        registers_at_head_.reset();
        // At a head that has polled before, this snapshot lets the first iteration confirm the
        // loop; elsewhere the first polling iteration only supplies the snapshot.
        if (known_polling_head(address)) {
            registers_at_head_ = registers();
        }
        return false;
    }
    const bool polled = reads_ != 0 && !spoiled_ && safe_ && blocks_ <= kMaxBlocks &&
                        now.exceptions == at_head_.exceptions &&
                        now.profile_row == at_head_.profile_row &&
                        now.cycles - at_head_.cycles <= kMaxCycles;
    if (!polled) {
        // An iteration that did not qualify breaks the chain: the next one that polls has nothing
        // to compare with and can only store a new snapshot.
        registers_at_head_.reset();
    } else {
        const Registers current = registers();
        // An empty snapshot equals no register set, so this also fails when none was taken.
        if (registers_at_head_ == current) {
            CycleCounts added = now.profile;
            added -= at_head_.profile;
            repeat_ = Repeat{now.cycles - at_head_.cycles, added, stable_until_, lowest_, highest_};
            repeated = true;
            remember_polling_head(address);
        }
        registers_at_head_ = current;
    }
    // This overwrites the counts that repeat_ was built from, so it must come last. The same
    // moment ends one iteration and begins the next, leaving no cycles uncounted between them.
    begin_iteration(address, now);
    return repeated;
}

bool WaitLoops::known_polling_head(uint32_t address) const {
    return std::find(polling_heads_.begin(), polling_heads_.end(), address) != polling_heads_.end();
}

void WaitLoops::remember_polling_head(uint32_t address) {
    // Checking for duplicates keeps a busy loop from filling the table; once its eight places are
    // used, a new head replaces the oldest.
    if (!known_polling_head(address)) {
        polling_heads_[next_polling_head_] = address;
        next_polling_head_ = (next_polling_head_ + 1) % polling_heads_.size();
    }
}

} // namespace emu
