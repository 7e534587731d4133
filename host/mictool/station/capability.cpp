/*
 * Works out the mean, two sigmas and the capability indices from sums alone, without the values
 * themselves. Cp and Cpk use the sigma from moving ranges, Ppk the overall one. All three pass the
 * same check first, which gives the reason when no index can be had.
 */
#include "capability.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace mictool::station {
namespace {

constexpr double kZ95 = 1.959964; // two-sided 95 % normal quantile

struct Limits {
    std::optional<double> min;
    std::optional<double> max;
};

// Why no index can be had from `sigma` at all, or "".
std::string no_index(std::size_t n, double mean, double sigma, const Limits& l) {
    if (n < 2) {
        return "fewer than two values";
    }
    if (!l.min && !l.max) {
        return "no limits";
    }
    if (l.min && l.max) {
        const double width = *l.max - *l.min;
        // Written as a negated "greater than" so that a NaN sigma also counts as no spread.
        if (!(sigma > kNoSpreadFraction * width)) {
            return fmt::format("no spread: sigma {:.3g} is not above {:g} of the tolerance "
                               "width {:.6g}",
                               sigma, kNoSpreadFraction, width);
        }
        return "";
    }
    const double scale = std::max(std::abs(mean), std::abs(l.min ? *l.min : *l.max));
    if (!(sigma > kNoSpreadFraction * scale)) {
        return fmt::format("no spread: sigma {:.3g} is not above {:g} of |mean| or |limit| "
                           "{:.6g}",
                           sigma, kNoSpreadFraction, scale);
    }
    return "";
}

// min(USL - mean, mean - LSL) / (3 sigma), whichever limits there are.
CapabilityIndex index(std::size_t n, double mean, double sigma, const Limits& l) {
    const std::string missing = no_index(n, mean, sigma, l);
    if (!missing.empty()) {
        return {std::nullopt, missing};
    }
    // Infinity lets the limit that exists win. With limits 0 and 10, mean 6 and sigma 1 the
    // nearest is 4 and the index 1.33; a mean outside a limit makes it negative.
    double nearest = INFINITY;
    if (l.max) {
        nearest = std::min(nearest, *l.max - mean);
    }
    if (l.min) {
        nearest = std::min(nearest, mean - *l.min);
    }
    return {nearest / (3.0 * sigma), ""};
}

CapabilityIndex potential(std::size_t n, double mean, double sigma, const Limits& l) {
    // With neither limit the two sides agree, and index() below gives the reason.
    if (l.min.has_value() != l.max.has_value()) {
        return {std::nullopt, "one limit only"};
    }
    CapabilityIndex cp = index(n, mean, sigma, l);
    // index() is called for its checks; its value is replaced by the width over six sigma.
    if (cp.value) {
        cp.value = (*l.max - *l.min) / (6.0 * sigma);
    }
    return cp;
}

} // namespace

Capability capability(const ValueSums& s, std::optional<double> min, std::optional<double> max) {
    Capability c;
    c.n = s.n;
    const double n = static_cast<double>(s.n);
    if (s.n > 0) {
        c.mean = s.sum / n;
    }
    if (s.n >= 2) {
        const double offset = c.mean - s.shift;
        // Moves the squares from the shift to the mean: 1, 2, 3 with shift 1 give 5 - 3 = 2, so
        // sigma is 1. Rounding can push the difference just below zero, which the clamp keeps out
        // of the square root.
        const double squares = std::max(0.0, s.sum_squares - n * offset * offset);
        c.sigma_overall = std::sqrt(squares / (n - 1.0));
        c.sigma_within = s.moving_range_sum / (n - 1.0) / kMovingRangeD2;
    }
    const Limits limits{min, max};
    c.cp = potential(s.n, c.mean, c.sigma_within, limits);
    c.cpk = index(s.n, c.mean, c.sigma_within, limits);
    c.ppk = index(s.n, c.mean, c.sigma_overall, limits);
    // A Cpk implies at least two values, so n - 1 is not zero here.
    if (c.cpk.value) {
        // Bissell (1990): the standard error of an estimated Cpk.
        const double cpk = *c.cpk.value;
        const double se = std::sqrt(1.0 / (9.0 * n) + cpk * cpk / (2.0 * (n - 1.0)));
        c.cpk_low = cpk - kZ95 * se;
        c.cpk_high = cpk + kZ95 * se;
    }
    return c;
}

} // namespace mictool::station
