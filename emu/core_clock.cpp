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

uint64_t CoreClock::cycles_before(Picos t) const {
    __extension__ using Wide = unsigned __int128;
    if (t == kNever || !hclk_.running()) {
        return UINT64_MAX;
    }
    if (t <= now()) {
        return 0;
    }
    // The time after c cycles of this segment is floor(c * den * 1e12 / num): the first c for
    // which that reaches t - segment start is the ceiling of (t - start) * num / (den * 1e12).
    const Wide scaled = Wide{t - segment_start_} * hclk_.num;
    const Wide unit = Wide{hclk_.den} * kPicosPerSecond;
    const Wide first = (scaled + unit - 1) / unit;
    const Wide n = first - (cycles_ - segment_cycles_);
    return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace emu
