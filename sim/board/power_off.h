// When the board powers off: the one rule of the simulated board and the emulated chip alike.
//
// With a block count N, the board powers off as capture N + 1 begins, that is once N block dumps
// have been printed; with a replayed capture file, as a capture begins with fewer words left than
// a block needs, that is after the dump of the last whole block.
#pragma once

#include <cstdint>

namespace sim {

class PowerOffRule {
  public:
    // blocks: power off after this many block dumps; 0: never.
    explicit PowerOffRule(uint64_t blocks) : blocks_(blocks) {}

    // A capture of `words_per_block` words begins with `words_left` words still to come from
    // the microphone (a live one never runs out). True: the board powers off instead, and the
    // capture is not counted.
    bool powers_off_at_capture(uint64_t words_left, uint64_t words_per_block) {
        const bool dumped_enough = blocks_ != 0 && captures_ >= blocks_;
        const bool recording_spent = words_left < words_per_block;
        if (dumped_enough || recording_spent) {
            return true;
        }
        ++captures_;
        return false;
    }
    uint64_t captures_started() const { return captures_; }

  private:
    uint64_t blocks_;
    uint64_t captures_ = 0;
};

} // namespace sim
