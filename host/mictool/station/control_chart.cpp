#include "control_chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "capability.h"

namespace mictool::station {
namespace {

// The upper limit of moving ranges of two points, in average moving ranges.
constexpr double kD4 = 3.267;

// How many of the latest `window` values lie beyond `sigmas` on the side of `sign`.
int beyond(const std::deque<double>& recent, std::size_t window, double center, double sigma,
           double sigmas, double sign) {
    return static_cast<int>(
        std::count_if(recent.end() - static_cast<std::ptrdiff_t>(window), recent.end(),
                      [&](double x) { return sign * (x - center) > sigmas * sigma; }));
}

// Whether rule `rule` is complete at the latest value on the side of `sign` (+1 above, -1
// below).
bool holds(int rule, const std::deque<double>& recent, double center, double sigma, double sign) {
    struct Pattern {
        std::size_t window;
        int needed;
        double sigmas;
    };
    static constexpr Pattern kPatterns[] = {{1, 1, 3.0}, {3, 2, 2.0}, {5, 4, 1.0}, {8, 8, 0.0}};
    const Pattern& p = kPatterns[rule - 1];
    // The first points of a series complete a pattern as soon as enough of them are beyond.
    const std::size_t window = std::min(p.window, recent.size());
    return sign * (recent.back() - center) > p.sigmas * sigma &&
           beyond(recent, window, center, sigma, p.sigmas, sign) >= p.needed;
}

// The longest window a rule looks back over.
constexpr std::size_t kLongestPattern = 8;

} // namespace

const char* rule_text(int rule) {
    static constexpr const char* kTexts[] = {"beyond 3 sigma", "2 of 3 beyond 2 sigma on one side",
                                             "4 of 5 beyond 1 sigma on one side",
                                             "8 in a row on one side of the centre"};
    return rule >= 1 && rule <= 4 ? kTexts[rule - 1] : "";
}

std::vector<RuleViolation> RuleWatch::next(double x) {
    recent_.push_back(x);
    if (recent_.size() > kLongestPattern) {
        recent_.pop_front();
    }
    std::vector<RuleViolation> found;
    for (int rule = 1; rule <= 4; ++rule) {
        for (const double sign : {1.0, -1.0}) {
            if (holds(rule, recent_, center_, sigma_, sign)) {
                found.push_back({rule, at_, sign > 0});
            }
        }
    }
    ++at_;
    return found;
}

std::vector<RuleViolation> western_electric(const std::vector<double>& x, double center,
                                            double sigma) {
    std::vector<RuleViolation> found;
    RuleWatch watch(center, sigma);
    for (double v : x) {
        for (const RuleViolation& r : watch.next(v)) {
            found.push_back(r);
        }
    }
    return found;
}

ChartLines chart_lines(std::size_t n, double sum, double moving_range_sum) {
    ChartLines c;
    if (n == 0) {
        return c;
    }
    c.center = sum / static_cast<double>(n);
    c.lower = c.upper = c.center;
    if (n < 2) {
        return c;
    }
    c.moving_range_center = moving_range_sum / static_cast<double>(n - 1);
    c.moving_range_upper = kD4 * c.moving_range_center;
    c.sigma = c.moving_range_center / kMovingRangeD2;
    c.lower = c.center - 3 * c.sigma;
    c.upper = c.center + 3 * c.sigma;
    return c;
}

IndividualsChart individuals_chart(std::vector<double> values) {
    IndividualsChart c;
    c.values = std::move(values);
    for (std::size_t i = 1; i < c.values.size(); ++i) {
        c.moving_ranges.push_back(std::abs(c.values[i] - c.values[i - 1]));
    }
    static_cast<ChartLines&>(c) =
        chart_lines(c.values.size(), std::accumulate(c.values.begin(), c.values.end(), 0.0),
                    std::accumulate(c.moving_ranges.begin(), c.moving_ranges.end(), 0.0));
    if (c.sigma > 0) { // values that never move break no rule
        c.violations = western_electric(c.values, c.center, c.sigma);
    }
    return c;
}

} // namespace mictool::station
