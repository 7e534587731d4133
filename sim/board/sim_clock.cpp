#include "sim_clock.h"

extern "C" void SysTick_Handler(void);

namespace sim {

void Clock::advance_to(Ticks until) {
    while (systick_period_ != 0 && next_systick_ <= until) {
        now_ = next_systick_;
        next_systick_ += systick_period_;
        SysTick_Handler();
    }
    if (until > now_) {
        now_ = until;
    }
}

void Clock::start_systick(uint32_t reload, uint32_t core_hz) {
    // One period is reload + 1 core clocks; rounded to whole ticks of the simulation.
    const uint64_t core_clocks = uint64_t{reload} + 1;
    systick_period_ = core_hz == 0 ? 0 : (core_clocks * kTickHz + core_hz / 2) / core_hz;
    next_systick_ = now_ + systick_period_;
}

} // namespace sim
