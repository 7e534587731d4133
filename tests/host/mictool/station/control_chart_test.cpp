// The Western Electric rules, each met by a constructed series and missed by its near miss, and
// the individuals and moving-range chart's lines from their formulas.
#include <gtest/gtest.h>

#include "control_chart.h"

namespace {

using mictool::station::individuals_chart;
using mictool::station::RuleViolation;
using mictool::station::western_electric;

struct RuleCase {
    const char* name;
    std::vector<double> x; // in sigmas from the centre line
    std::vector<RuleViolation> expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, NamedWhereThePatternIsComplete) {
    // The same series about a centre of -26 with a sigma of 0.25 (exact in binary).
    std::vector<double> x;
    for (double v : GetParam().x) {
        x.push_back(-26.0 + 0.25 * v);
    }
    const auto found = western_electric(x, -26.0, 0.25);
    ASSERT_EQ(found.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].rule, GetParam().expected[i].rule) << i;
        EXPECT_EQ(found[i].at, GetParam().expected[i].at) << i;
        EXPECT_EQ(found[i].above, GetParam().expected[i].above) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WesternElectric, Rules,
    testing::Values(
        RuleCase{"one_beyond_3_sigma", {0, 3.5, 0}, {{1, 1, true}}},
        RuleCase{"one_on_3_sigma_is_not_beyond", {0, 3, 0, -3}, {}},
        RuleCase{"two_of_three_beyond_2_sigma", {0, 2.5, 0.5, 2.5}, {{2, 3, true}}},
        RuleCase{"two_beyond_2_sigma_on_opposite_sides", {0, 2.5, 0.5, -2.5}, {}},
        RuleCase{"four_of_five_beyond_1_sigma", {0, -1.5, -1.5, -0.5, -1.5, -1.5}, {{3, 5, false}}},
        RuleCase{"three_of_five_beyond_1_sigma", {0, -1.5, -1.5, -0.5, -0.5, -1.5}, {}},
        RuleCase{"eight_in_a_row_below",
                 {0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5},
                 {{4, 8, false}}},
        RuleCase{"seven_in_a_row_below", {0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5}, {}},
        RuleCase{"a_point_on_the_centre_breaks_the_row",
                 {-0.5, -0.5, -0.5, -0.5, 0, -0.5, -0.5, -0.5, -0.5},
                 {}},
        // A point can complete several patterns: here rules 1 and 2 at once, from the start.
        RuleCase{"two_beyond_3_sigma_from_the_start",
                 {3.5, 3.5},
                 {{1, 0, true}, {1, 1, true}, {2, 1, true}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Mean 58 / 5; moving ranges 2, 1, 2, 1 average 1.5; sigma = 1.5 / d2 with d2 = 1.128 for
// ranges of two; the moving ranges' upper limit D4 = 3.267 times their average.
TEST(IndividualsChart, LinesFromTheMeanAndTheAverageMovingRange) {
    const auto c = individuals_chart({10, 12, 11, 13, 12});
    EXPECT_DOUBLE_EQ(c.center, 11.6);
    EXPECT_EQ(c.moving_ranges, (std::vector<double>{2, 1, 2, 1}));
    EXPECT_DOUBLE_EQ(c.moving_range_center, 1.5);
    EXPECT_DOUBLE_EQ(c.sigma, 1.5 / 1.128);
    EXPECT_DOUBLE_EQ(c.upper, 11.6 + 3 * 1.5 / 1.128);
    EXPECT_DOUBLE_EQ(c.lower, 11.6 - 3 * 1.5 / 1.128);
    EXPECT_DOUBLE_EQ(c.moving_range_upper, 3.267 * 1.5);
    EXPECT_TRUE(c.violations.empty());

    // Values that never move have no spread to break a rule with.
    EXPECT_TRUE(individuals_chart({5, 5, 5, 5, 5, 5, 5, 5, 5}).violations.empty());
}

} // namespace
