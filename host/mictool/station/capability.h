// Process capability of one quantity from its values in time order (an individuals chart):
// the short-term sigma from the average moving range, the overall sigma from the sample
// standard deviation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mictool::station {

// E[range] / sigma for ranges of two points: the short-term sigma is the average moving range
// divided by it.
inline constexpr double kMovingRangeD2 = 1.128;

// A sigma at or below this fraction of the quantity's scale (the tolerance width between two
// limits; with one limit the larger of |mean| and |limit|) is no spread at all, only rounding:
// an index computed from it would be absurdly large.
inline constexpr double kNoSpreadFraction = 1e-9;

// The sums a database gives for one quantity's values x[0..n) in time order.
struct ValueSums {
    std::size_t n = 0;
    double sum = 0.0;
    double sum_squares = 0.0; // of (x - shift), with shift near the mean, for precision
    double shift = 0.0;
    double moving_range_sum = 0.0; // sum of |x[i] - x[i-1]|, n - 1 terms
};

// A capability index, or why there is none ("n/a" and the reason in every report).
struct CapabilityIndex {
    std::optional<double> value;
    std::string missing; // "" when there is a value
};

struct Capability {
    std::size_t n = 0;
    double mean = 0.0;
    double sigma_within = 0.0;     // average moving range / d2 (1.128 for ranges of two)
    double sigma_overall = 0.0;    // sample standard deviation
    CapabilityIndex cp;            // both limits needed
    CapabilityIndex cpk;           // one limit is enough
    std::optional<double> cpk_low; // 95 % confidence interval of Cpk (Bissell), with Cpk
    std::optional<double> cpk_high;
    CapabilityIndex ppk;
};

// Indices only with two values or more, a limit, and a sigma above kNoSpreadFraction of the
// scale; otherwise each says why not.
Capability capability(const ValueSums& sums, std::optional<double> min, std::optional<double> max);

} // namespace mictool::station
