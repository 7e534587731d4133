#include "capability.h"

#include <algorithm>
#include <cmath>

namespace mictool::station {
namespace {

constexpr double kZ95 = 1.959964; // two-sided 95 % normal quantile

// min(USL - mean, mean - LSL) / (3 sigma), whichever limits there are.
std::optional<double> index(double mean, double sigma, std::optional<double> min,
                            std::optional<double> max) {
    if (sigma <= 0.0 || (!min && !max)) {
        return std::nullopt;
    }
    double nearest = INFINITY;
    if (max) {
        nearest = std::min(nearest, *max - mean);
    }
    if (min) {
        nearest = std::min(nearest, mean - *min);
    }
    return nearest / (3.0 * sigma);
}

} // namespace

Capability capability(const ValueSums& s, std::optional<double> min, std::optional<double> max) {
    Capability c;
    c.n = s.n;
    if (s.n == 0) {
        return c;
    }
    const double n = static_cast<double>(s.n);
    c.mean = s.sum / n;
    if (s.n < 2) {
        return c;
    }
    const double offset = c.mean - s.shift;
    const double squares = std::max(0.0, s.sum_squares - n * offset * offset);
    c.sigma_overall = std::sqrt(squares / (n - 1.0));
    c.sigma_within = s.moving_range_sum / (n - 1.0) / kMovingRangeD2;
    if (min && max && c.sigma_within > 0.0) {
        c.cp = (*max - *min) / (6.0 * c.sigma_within);
    }
    c.cpk = index(c.mean, c.sigma_within, min, max);
    c.ppk = index(c.mean, c.sigma_overall, min, max);
    if (c.cpk) {
        // Bissell (1990): the standard error of an estimated Cpk.
        const double se = std::sqrt(1.0 / (9.0 * n) + *c.cpk * *c.cpk / (2.0 * (n - 1.0)));
        c.cpk_low = *c.cpk - kZ95 * se;
        c.cpk_high = *c.cpk + kZ95 * se;
    }
    return c;
}

} // namespace mictool::station
