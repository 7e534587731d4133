// Process capability against hand-worked examples.
#include <cmath>

#include <gtest/gtest.h>

#include "capability.h"

namespace {

using mictool::station::capability;
using mictool::station::ValueSums;

// The sums of values in time order, as the database gives them.
ValueSums sums_of(const std::vector<double>& x, double shift) {
    ValueSums s;
    s.n = x.size();
    s.shift = shift;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s.sum += x[i];
        s.sum_squares += (x[i] - shift) * (x[i] - shift);
        if (i > 0) {
            s.moving_range_sum += std::abs(x[i] - x[i - 1]);
        }
    }
    return s;
}

// x = 10, 12, 11, 13, 14 against 5..20:
//   mean 60 / 5 = 12; squares about the mean 4 + 0 + 1 + 1 + 4 = 10, overall sigma
//   sqrt(10 / 4) = 1.5811388; moving ranges 2, 1, 2, 1: average 1.5, within sigma
//   1.5 / 1.128 = 1.3297872.
//   Cp = 15 / (6 * 1.3297872) = 1.88; Cpk = min(8, 7) / (3 * 1.3297872) = 7 * 1.128 / 4.5
//   = 1.7546667; Ppk = 7 / (3 * 1.5811388) = 1.4757296.
//   Bissell: se = sqrt(1 / 45 + 1.7546667^2 / 8) = sqrt(0.0222222 + 0.3848571) = 0.6380275;
//   95 %: 1.7546667 -+ 1.959964 * 0.6380275 = 0.5041557 .. 3.0051776.
TEST(Capability, HandWorkedExampleWithBothLimits) {
    // Any shift gives the same figures (the database takes it near the mean).
    for (const double shift : {12.0, 11.5, 0.0}) {
        const auto c = capability(sums_of({10, 12, 11, 13, 14}, shift), 5.0, 20.0);
        EXPECT_EQ(c.n, 5u);
        EXPECT_NEAR(c.mean, 12.0, 1e-12);
        EXPECT_NEAR(c.sigma_overall, 1.5811388, 1e-6);
        EXPECT_NEAR(c.sigma_within, 1.3297872, 1e-6);
        ASSERT_TRUE(c.cp && c.cpk && c.ppk && c.cpk_low && c.cpk_high);
        EXPECT_NEAR(*c.cp, 1.88, 1e-6);
        EXPECT_NEAR(*c.cpk, 1.7546667, 1e-6);
        EXPECT_NEAR(*c.ppk, 1.4757296, 1e-6);
        EXPECT_NEAR(*c.cpk_low, 0.5041557, 1e-6);
        EXPECT_NEAR(*c.cpk_high, 3.0051776, 1e-6);
    }
}

// One limit: Cpk from it alone, no Cp. x = 1, 3, 2, 4 with max 8: mean 2.5, moving ranges
// 2, 1, 2 (average 5 / 3), within sigma 5 / 3 / 1.128 = 1.4775414; Cpk = 5.5 / (3 * 1.4775414)
// = 1.2408. Fewer than two values or no spread: no index at all.
TEST(Capability, OneLimitAndTooFewValues) {
    const auto c = capability(sums_of({1, 3, 2, 4}, 2.5), std::nullopt, 8.0);
    EXPECT_FALSE(c.cp);
    ASSERT_TRUE(c.cpk);
    EXPECT_NEAR(*c.cpk, 1.2408, 1e-4);
    for (const auto& x : {std::vector<double>{3.0}, std::vector<double>{2.0, 2.0, 2.0}}) {
        const auto flat = capability(sums_of(x, 0.0), 1.0, 5.0);
        EXPECT_FALSE(flat.cp || flat.cpk || flat.ppk) << x.size();
    }
}

} // namespace
