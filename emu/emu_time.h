// Time on the emulated board: picoseconds since power-on, and clock rates as exact fractions of
// a hertz, so that a clock such as the PLL's 96 MHz / 31 / 8 keeps no rounding error over a run.
#pragma once

#include <cstdint>

namespace emu {

using Picos = uint64_t;

inline constexpr Picos kPicosPerSecond = 1'000'000'000'000;
inline constexpr Picos kPicosPerMs = kPicosPerSecond / 1000;
inline constexpr Picos kPicosPerUs = kPicosPerSecond / 1'000'000;
inline constexpr Picos kNever = UINT64_MAX;

// A clock rate of num / den Hz; a num of 0 is a stopped clock.
struct Rate {
    uint64_t num = 0;
    uint64_t den = 1;

    static Rate hz(uint64_t hertz) { return {hertz, 1}; }
    bool running() const { return num != 0; }
    double in_hz() const { return running() ? double(num) / double(den) : 0.0; }
    Rate times(uint64_t factor) const;
    Rate divided_by(uint64_t divisor) const;
    friend bool operator==(const Rate& a, const Rate& b); // the same rate, reduced or not
};

// The time n periods of a running clock take, rounded down.
Picos picos_of_periods(uint64_t n, Rate rate);

// The whole periods of a running clock that fit in t.
uint64_t periods_in(Picos t, Rate rate);

} // namespace emu
