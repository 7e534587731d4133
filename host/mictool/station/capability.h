// Process capability of one quantity from its values in time order (an individuals chart):
// the short-term sigma from the average moving range, the overall sigma from the sample
// standard deviation.
#pragma once

#include <cstddef>
#include <optional>

namespace mictool::station {

// E[range] / sigma for ranges of two points: the short-term sigma is the average moving range
// divided by it.
inline constexpr double kMovingRangeD2 = 1.128;

// The sums a database gives for one quantity's values x[0..n) in time order.
struct ValueSums {
    std::size_t n = 0;
    double sum = 0.0;
    double sum_squares = 0.0; // of (x - shift), with shift near the mean, for precision
    double shift = 0.0;
    double moving_range_sum = 0.0; // sum of |x[i] - x[i-1]|, n - 1 terms
};

struct Capability {
    std::size_t n = 0;
    double mean = 0.0;
    double sigma_within = 0.0;     // average moving range / d2 (1.128 for ranges of two)
    double sigma_overall = 0.0;    // sample standard deviation
    std::optional<double> cp;      // both limits needed
    std::optional<double> cpk;     // one limit is enough
    std::optional<double> cpk_low; // 95 % confidence interval of Cpk (Bissell)
    std::optional<double> cpk_high;
    std::optional<double> ppk;
};

// Nothing but n and the mean with fewer than two values or no spread.
Capability capability(const ValueSums& sums, std::optional<double> min, std::optional<double> max);

} // namespace mictool::station
