// Simulated time for the board-less build.
//
// Time is counted in periods of 96 MHz (the main PLL's VCO), in which every rate of the board is
// a whole number: a PDM bit is 248 periods, a console byte 8340, a millisecond 96000. Time moves
// only when the firmware waits on a peripheral; the firmware's own instructions take none. As time
// passes the SysTick interrupt is delivered to the firmware's handler, once per tick period.
#pragma once

#include <cstdint>

namespace sim {

using Ticks = uint64_t; // periods of kTickHz since power-on

inline constexpr uint64_t kTickHz = 96'000'000;
inline constexpr Ticks kTicksPerMs = kTickHz / 1000;

class Clock {
  public:
    Ticks now() const { return now_; }

    // Moves time to `until` (no earlier than now), delivering every SysTick interrupt due.
    void advance_to(Ticks until);
    void advance_by(Ticks span) { advance_to(now_ + span); }

    // SysTick counting a core clock of core_hz with the given reload, from now on.
    void start_systick(uint32_t reload, uint32_t core_hz);
    bool systick_running() const { return systick_period_ != 0; }
    Ticks systick_period() const { return systick_period_; }

  private:
    Ticks now_ = 0;
    Ticks systick_period_ = 0; // 0: stopped
    Ticks next_systick_ = 0;
};

} // namespace sim
