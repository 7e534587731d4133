// The core's clock: time on the emulated board is the count of core clock cycles, at the HCLK
// frequency the clock controller gives at each moment. One guest instruction takes one cycle.
#pragma once

#include "emu_time.h"

#include <cstdint>

namespace emu {

class CoreClock {
  public:
    explicit CoreClock(Rate hclk) : hclk_(hclk) {}

    uint64_t cycles() const { return cycles_; }
    Picos now() const { return at_cycle(cycles_); }
    // The time at a cycle count at or after the last change of rate.
    Picos at_cycle(uint64_t cycles) const {
        return segment_start_ + picos_of_periods(cycles - segment_cycles_, hclk_);
    }
    Rate hclk() const { return hclk_; }

    void advance(uint64_t n) { cycles_ += n; }
    // From now on the cycles run at this rate.
    void set_hclk(Rate hclk);
    // Cycles from now until time t (0 when t has passed).
    uint64_t cycles_until(Picos t) const;
    // The cycles that can still run before the time reaches t: the fewest n such that the time
    // after n more cycles is t or later (0 when t has passed; UINT64_MAX for kNever).
    uint64_t cycles_before(Picos t) const;

  private:
    Rate hclk_;
    uint64_t cycles_ = 0;
    uint64_t segment_cycles_ = 0; // cycles at the last change of rate
    Picos segment_start_ = 0;     // and the time then
};

} // namespace emu
