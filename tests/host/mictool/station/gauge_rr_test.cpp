// The gauge study's variance components, on studies built from known effects: parts P_i,
// appraisers O_j, an interaction I_ij that sums to zero along each part and each appraiser,
// and trials +c, -c in every cell. The expected mean squares then give each component by hand:
// with p parts, o appraisers, r = 2 trials,
//   MS_E = 2 c^2, MS_PO = r sum(I^2) / ((p-1)(o-1)), MS_O = p r sum(O^2) / (o-1),
//   MS_P = o r sum(P^2) / (p-1); repeatability^2 = MS_E, interaction^2 = (MS_PO - MS_E) / r,
//   appraiser^2 = (MS_O - MS_PO) / (p r), part^2 = (MS_P - MS_PO) / (o r).
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "gauge_rr.h"

namespace {

using mictool::station::gauge_rr;
using mictool::station::GaugeStudy;
using mictool::station::GaugeVerdict;

// Three parts at 10 - 2, 10, 10 + 2; appraisers at -/+ b; interaction d * {1, -1, 0} x {1, -1};
// trials at +/- 0.1.
GaugeStudy study(std::size_t appraisers, double b, double d) {
    const double part[] = {-2.0, 0.0, 2.0};
    const double along_parts[] = {1.0, -1.0, 0.0};
    const double appraiser[] = {-b, b};
    const double along_appraisers[] = {1.0, -1.0};
    GaugeStudy s{3, appraisers, 2, {}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < appraisers; ++j) {
            const double cell = 10.0 + part[i] + (appraisers > 1 ? appraiser[j] : 0.0) +
                                d * along_parts[i] * along_appraisers[j];
            s.values.push_back(cell + 0.1);
            s.values.push_back(cell - 0.1);
        }
    }
    return s;
}

struct GrrCase {
    const char* name;
    GaugeStudy study;
    std::optional<double> min, max;
    double ev, av, pv; // expected by hand from the mean squares above
    std::optional<double> of_tolerance;
    unsigned ndc;
    GaugeVerdict verdict;
};

class GaugeRrCases : public ::testing::TestWithParam<GrrCase> {};

TEST_P(GaugeRrCases, ComponentsAsWorkedByHand) {
    const GrrCase& c = GetParam();
    const auto g = gauge_rr(c.study, c.min, c.max);
    ASSERT_TRUE(g);
    const double grr = std::hypot(c.ev, c.av);
    EXPECT_NEAR(g->repeatability, c.ev, 1e-9);
    EXPECT_NEAR(g->reproducibility, c.av, 1e-9);
    EXPECT_NEAR(g->grr, grr, 1e-9);
    EXPECT_NEAR(g->part_variation, c.pv, 1e-9);
    EXPECT_NEAR(g->total_variation, std::hypot(grr, c.pv), 1e-9);
    EXPECT_NEAR(*g->percent_of_total, 100.0 * grr / std::hypot(grr, c.pv), 1e-9);
    ASSERT_EQ(g->percent_of_tolerance.has_value(), c.of_tolerance.has_value());
    if (c.of_tolerance) {
        EXPECT_NEAR(*g->percent_of_tolerance, *c.of_tolerance, 1e-6);
    }
    EXPECT_EQ(g->distinct_categories, c.ndc);
    EXPECT_EQ(g->verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Studies, GaugeRrCases,
    ::testing::Values(
        // MS_E 0.02, MS_PO 0, MS_O 3, MS_P 16: EV^2 0.02, AV^2 3/6 = 0.5, PV^2 16/4 = 4;
        // 6 GRR over a tolerance of 20: 21.63 %, conditional; ndc floor(1.41 * 2 / 0.7211) = 3.
        GrrCase{"TwoAppraisersNoInteraction", study(2, 0.5, 0.0), 0.0, 20.0, std::sqrt(0.02),
                std::sqrt(0.5), 2.0, 100.0 * 6.0 * std::sqrt(0.52) / 20.0, 3,
                GaugeVerdict::conditional},
        // MS_PO 2 * 4 * 0.09 / 2 = 0.36: interaction^2 (0.36 - 0.02) / 2 = 0.17, appraiser^2
        // (3 - 0.36) / 6 = 0.44, AV^2 0.61; PV^2 (16 - 0.36) / 4 = 3.91; a lone limit 16, 6
        // from the mean 10: 6 GRR of a tolerance of 12, 39.7 %, not acceptable; ndc
        // floor(1.41 * 1.9774 / 0.7937) = 3.
        GrrCase{"TwoAppraisersWithInteraction", study(2, 0.5, 0.3), std::nullopt, 16.0,
                std::sqrt(0.02), std::sqrt(0.61), std::sqrt(3.91), 50.0 * std::sqrt(0.63), 3,
                GaugeVerdict::unacceptable},
        // One appraiser: MS_E 0.02, MS_P 2 * 8 / 2 = 8, PV^2 (8 - 0.02) / 2 = 3.99; %TV 7.06 %,
        // acceptable; ndc floor(1.41 * 1.9975 / 0.1414) = 19.
        GrrCase{"OneAppraiser", study(1, 0.0, 0.0), std::nullopt, std::nullopt, std::sqrt(0.02),
                0.0, std::sqrt(3.99), std::nullopt, 19, GaugeVerdict::acceptable}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GaugeRr, NoStudyWithoutTwoPartsTwoTrialsAndSomeSpread) {
    EXPECT_FALSE(gauge_rr({1, 2, 2, {1, 2, 3, 4}}, std::nullopt, std::nullopt));
    EXPECT_FALSE(gauge_rr({2, 1, 1, {1, 2}}, std::nullopt, std::nullopt));
    EXPECT_FALSE(gauge_rr({2, 1, 2, {5, 5, 5, 5}}, std::nullopt, std::nullopt));
    EXPECT_FALSE(gauge_rr({2, 1, 2, {5, 5, 5}}, std::nullopt, std::nullopt)); // not balanced
}

} // namespace
