// Polling loops, found as the guest runs them so that the chip can skip them in emulated time.
//
// A polling loop here is any short loop whose last iteration read peripheral registers, wrote
// none, stored to memory only by pushing on the stack, took no exception, ran no floating-point,
// system or sleep instruction, and came back to its head with every core register as it left it.
// Such an iteration is a function of the values its reads gave: as long as every peripheral
// register it read keeps its value (the models say until when) and no exception comes, the next
// iterations run exactly as it did and end where it ended. No address of the firmware is known
// here: heads are found at backward branches within a function. A loop is confirmed by an
// iteration that ends with the registers it began with: the second one the first time a head
// polls (the registers are taken at the end of the first), the first one at a head that has
// polled before.
#pragma once

#include "cpu.h"
#include "emu_time.h"
#include "profile.h"

#include <array>
#include <cstdint>
#include <optional>

namespace emu {

// Whether a block of Thumb code may run in a polling loop (see above).
bool wait_safe_code(const uint8_t* code, uint32_t size);

class WaitLoops {
  public:
    // What the chip shows at a block start.
    struct Moment {
        uint64_t cycles = 0;
        uint64_t exceptions = 0; // exceptions taken so far
        size_t profile_row = 0;
        CycleCounts profile;
    };
    // An iteration that left the core as it found it.
    struct Repeat {
        uint64_t cycles;          // its length
        CycleCounts profile;      // the instructions it added, by phase
        Picos reads_stable_until; // when a register it read may next change
        uint32_t lowest, highest; // the code it ran, for breakpoints
    };

    explicit WaitLoops(const Cpu& cpu) : cpu_(cpu) { polling_heads_.fill(kNoHead); }

    // A block begins at `address`; back_edge: it was reached by a backward branch within a
    // function. `moment()` gives a Moment, asked only at a loop head. True when the address heads
    // a polling loop that has repeated: repeat() is the iteration just ended. Runs at every
    // block start: the common case (no head) stays inline.
    template <typename MomentOf>
    bool on_block(uint32_t address, uint32_t size, bool back_edge, bool safe, MomentOf&& moment) {
        const bool repeated = (address == head_ || back_edge) && at_head(address, moment());
        if (head_ != kNoHead) {
            safe_ = safe_ && safe;
            ++blocks_;
            lowest_ = address < lowest_ ? address : lowest_;
            highest_ = address + size > highest_ ? address + size : highest_;
        }
        return repeated;
    }
    const Repeat& repeat() const { return repeat_; }
    // A peripheral register was read, its value stable until `until`; one was written.
    void on_read(Picos until) {
        ++reads_;
        stable_until_ = until < stable_until_ ? until : stable_until_;
    }
    void on_write() { spoiled_ = true; }
    // Forget the loop in progress (the guest was stopped, or time jumped).
    void forget() { head_ = kNoHead; }
    uint32_t head() const { return head_; }

  private:
    static constexpr uint32_t kNoHead = 1; // odd: never a Thumb block's start
    static constexpr int kRegisterCount = 19;
    static constexpr uint32_t kMaxBlocks = 24;
    static constexpr uint64_t kMaxCycles = 256;
    using Registers = std::array<uint32_t, kRegisterCount>;

    Registers registers() const;
    bool at_head(uint32_t address, const Moment& now);
    void begin_iteration(uint32_t address, const Moment& moment);
    bool known_polling_head(uint32_t address) const;
    void remember_polling_head(uint32_t address);

    const Cpu& cpu_;
    uint32_t head_ = kNoHead;
    Moment at_head_;
    std::optional<Registers> registers_at_head_;
    Repeat repeat_{};
    uint64_t reads_ = 0;
    Picos stable_until_ = kNever;
    bool spoiled_ = false;
    bool safe_ = true;
    uint32_t blocks_ = 0;
    uint32_t lowest_ = 0, highest_ = 0;
    // Heads of loops that have repeated before: there the registers are taken as the loop is
    // entered, so that one iteration, not two, confirms the loop the next time it polls.
    std::array<uint32_t, 8> polling_heads_;
    size_t next_polling_head_ = 0;
};

} // namespace emu
