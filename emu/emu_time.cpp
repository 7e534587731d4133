/*
 * Converts between clock periods and picoseconds with 128-bit intermediate values. Rates are
 * reduced after scaling, so that repeated factors and divisors keep the fractions small.
 */
#include "emu_time.h"

#include <numeric>

namespace emu {
namespace {

__extension__ using Wide = unsigned __int128;

Rate reduced(Wide num, Wide den) {
    while (num > UINT64_MAX || den > UINT64_MAX) { // not reached by the chip's clocks
        num >>= 1;
        den >>= 1;
    }
    const uint64_t n = static_cast<uint64_t>(num);
    const uint64_t d = static_cast<uint64_t>(den);
    const uint64_t g = std::gcd(n, d);
    // The greatest common divisor is 0 only when both numbers are 0, which becomes a stopped
    // clock.
    return g == 0 ? Rate{0, 1} : Rate{n / g, d / g};
}

} // namespace

bool operator==(const Rate& a, const Rate& b) {
    // Cross-multiplying makes 2/4 equal 1/2 without reducing either.
    return Wide{a.num} * b.den == Wide{b.num} * a.den;
}

Rate Rate::times(uint64_t factor) const {
    return reduced(Wide{num} * factor, den);
}

Rate Rate::divided_by(uint64_t divisor) const {
    return divisor == 0 ? Rate{} : reduced(num, Wide{den} * divisor);
}

Picos picos_of_periods(uint64_t n, Rate rate) {
    if (!rate.running()) {
        return kNever;
    }
    // Dividing last rounds only once: 3 periods at 32768 Hz give 91552734 ps.
    const Wide t = Wide{n} * rate.den * kPicosPerSecond / rate.num;
    return t > kNever ? kNever : static_cast<Picos>(t);
}

uint64_t periods_in(Picos t, Rate rate) {
    if (!rate.running()) {
        return 0;
    }
    return static_cast<uint64_t>(Wide{t} * rate.num / (Wide{rate.den} * kPicosPerSecond));
}

} // namespace emu
