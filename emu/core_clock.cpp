#include "core_clock.h"

#include "peripheral.h"

#include <cstdio>

namespace emu {

void CoreClock::set_hclk(Rate hclk) {
    if (hclk == hclk_) {
        return;
    }
    segment_start_ = now();
    segment_cycles_ = cycles_;
    hclk_ = hclk;
}

uint64_t CoreClock::cycles_until(Picos t) const {
    const Picos current = now();
    if (t <= current) {
        return 0;
    }
    // Enough cycles that the time reaches t: one more than the whole periods short of it.
    return periods_in(t - current, hclk_) + 1;
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace emu
