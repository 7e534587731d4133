#include "control_chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "capability.h"

namespace mictool::station {
namespace {

// The upper limit of moving ranges of two points, in average moving ranges.
constexpr double kD4 = 3.267;

// How many of the `window` points ending at `at` lie beyond `sigmas` on the side of `sign`.
int beyond(const std::vector<double>& x, std::size_t at, std::size_t window, double center,
           double sigma, double sigmas, double sign) {
    int count = 0;
    for (std::size_t i = at + 1 - window; i <= at; ++i) {
        count += sign * (x[i] - center) > sigmas * sigma ? 1 : 0;
    }
    return count;
}

// Whether rule `rule` is complete at point `at` on the side of `sign` (+1 above, -1 below).
bool holds(int rule, const std::vector<double>& x, std::size_t at, double center, double sigma,
           double sign) {
    struct Pattern {
        std::size_t window;
        int needed;
        double sigmas;
    };
    static constexpr Pattern kPatterns[] = {{1, 1, 3.0}, {3, 2, 2.0}, {5, 4, 1.0}, {8, 8, 0.0}};
    const Pattern& p = kPatterns[rule - 1];
    // The first points of a series complete a pattern as soon as enough of them are beyond.
    const std::size_t window = std::min(p.window, at + 1);
    return sign * (x[at] - center) > p.sigmas * sigma &&
           beyond(x, at, window, center, sigma, p.sigmas, sign) >= p.needed;
}

} // namespace

const char* rule_text(int rule) {
    static constexpr const char* kTexts[] = {"beyond 3 sigma", "2 of 3 beyond 2 sigma on one side",
                                             "4 of 5 beyond 1 sigma on one side",
                                             "8 in a row on one side of the centre"};
    return rule >= 1 && rule <= 4 ? kTexts[rule - 1] : "";
}

std::vector<RuleViolation> western_electric(const std::vector<double>& x, double center,
                                            double sigma) {
    std::vector<RuleViolation> found;
    for (std::size_t at = 0; at < x.size(); ++at) {
        for (int rule = 1; rule <= 4; ++rule) {
            for (const double sign : {1.0, -1.0}) {
                if (holds(rule, x, at, center, sigma, sign)) {
                    found.push_back({rule, at, sign > 0});
                }
            }
        }
    }
    return found;
}

IndividualsChart individuals_chart(std::vector<double> values) {
    IndividualsChart c;
    c.values = std::move(values);
    const std::size_t n = c.values.size();
    if (n == 0) {
        return c;
    }
    c.center = std::accumulate(c.values.begin(), c.values.end(), 0.0) / static_cast<double>(n);
    c.lower = c.upper = c.center;
    if (n < 2) {
        return c;
    }
    for (std::size_t i = 1; i < n; ++i) {
        c.moving_ranges.push_back(std::abs(c.values[i] - c.values[i - 1]));
    }
    c.moving_range_center = std::accumulate(c.moving_ranges.begin(), c.moving_ranges.end(), 0.0) /
                            static_cast<double>(n - 1);
    c.moving_range_upper = kD4 * c.moving_range_center;
    c.sigma = c.moving_range_center / kMovingRangeD2;
    c.lower = c.center - 3 * c.sigma;
    c.upper = c.center + 3 * c.sigma;
    if (c.sigma > 0) { // values that never move break no rule
        c.violations = western_electric(c.values, c.center, c.sigma);
    }
    return c;
}

} // namespace mictool::station
