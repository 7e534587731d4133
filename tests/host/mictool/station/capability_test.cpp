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
        ASSERT_TRUE(c.cp.value && c.cpk.value && c.ppk.value && c.cpk_low && c.cpk_high);
        EXPECT_NEAR(*c.cp.value, 1.88, 1e-6);
        EXPECT_NEAR(*c.cpk.value, 1.7546667, 1e-6);
        EXPECT_NEAR(*c.ppk.value, 1.4757296, 1e-6);
        EXPECT_NEAR(*c.cpk_low, 0.5041557, 1e-6);
        EXPECT_NEAR(*c.cpk_high, 3.0051776, 1e-6);
    }
}

// One limit: Cpk from it alone, no Cp. x = 1, 3, 2, 4 with max 8: mean 2.5, moving ranges
// 2, 1, 2 (average 5 / 3), within sigma 5 / 3 / 1.128 = 1.4775414; Cpk = 5.5 / (3 * 1.4775414)
// = 1.2408.
TEST(Capability, OneLimitGivesCpkButNoCp) {
    const auto c = capability(sums_of({1, 3, 2, 4}, 2.5), std::nullopt, 8.0);
    EXPECT_FALSE(c.cp.value);
    EXPECT_EQ(c.cp.missing, "one limit only");
    ASSERT_TRUE(c.cpk.value);
    EXPECT_NEAR(*c.cpk.value, 1.2408, 1e-4);
    EXPECT_TRUE(c.cpk.missing.empty());
}

// Data sets with no spread, or only rounding's, give no index, and each says why; a real spread
// just above the threshold (1e-9 of the scale) gives them all. Alternating a, a + d: the
// moving ranges are all d (within sigma d / 1.128), the overall sigma d / 2 * sqrt(n / (n - 1)).
TEST(Capability, NoIndexWithoutSpreadLimitsOrValues) {
    const auto alternating = [](double a, double d) {
        std::vector<double> x;
        for (int i = 0; i < 6; ++i) {
            x.push_back(i % 2 == 0 ? a : a + d);
        }
        return x;
    };
    struct Case {
        const char* name;
        std::vector<double> x;
        std::optional<double> min;
        std::optional<double> max;
        const char* missing; // in Cpk's reason (Cp's too with both limits), "" for an index
    };
    const Case cases[] = {
        // -26.1 six times: its sum is not exactly six times it, so the mean is a rounding away
        // and the squares about it are not exactly zero.
        {"equal values", std::vector<double>(6, -26.1), -27.0, -25.0, "no spread"},
        // width 2: sigma about 5e-13 and 9e-13, below 2e-9.
        {"rounding-sized spread", alternating(1.0, 1e-12), 0.0, 2.0, "no spread"},
        // sigma 5.5e-9 and 8.9e-9, above 2e-9: a real (if tiny) spread.
        {"tiny real spread", alternating(1.0, 1e-8), 0.0, 2.0, ""},
        // One limit: the scale is |limit| 200 (above |mean| 100), 2e-7 > 8.9e-9.
        {"one limit, spread below its scale", alternating(100.0, 1e-8), std::nullopt, 200.0,
         "no spread"},
        {"mean and limit zero", std::vector<double>(4, 0.0), std::nullopt, 0.0, "no spread"},
        {"no limits", {1.0, 2.0, 4.0}, std::nullopt, std::nullopt, "no limits"},
        {"one value", {3.0}, 1.0, 5.0, "fewer than two values"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Squares about the rounded mean, as the database takes them: with equal values they
        // are of rounding's size, not zero.
        double mean = 0.0;
        for (const double v : k.x) {
            mean += v;
        }
        const auto c =
            capability(sums_of(k.x, mean / static_cast<double>(k.x.size())), k.min, k.max);
        if (*k.missing == '\0') {
            EXPECT_TRUE(c.cp.value && c.cpk.value && c.ppk.value && c.cpk_low);
            continue;
        }
        for (const auto* index : {&c.cpk, &c.ppk}) {
            EXPECT_FALSE(index->value) << index->value.value_or(0);
            EXPECT_NE(index->missing.find(k.missing), std::string::npos) << index->missing;
        }
        EXPECT_FALSE(c.cp.value || c.cpk_low || c.cpk_high);
        if (k.min && k.max) {
            EXPECT_NE(c.cp.missing.find(k.missing), std::string::npos) << c.cp.missing;
        }
    }
}

} // namespace
