// A yield histogram's bins laid on the limits: both limits on bin edges, the good parts spread
// over the bins between them however far away a dead part reads, and values beyond the range
// counted apart.
#include <cmath>

#include <gtest/gtest.h>

#include "histogram.h"

namespace {

using mictool::station::Distribution;
using mictool::station::histogram_bins;

// Limits -27 and -25: ten bins of 0.2 between them, five beyond each, so the range is -28 to
// -24. -26.05 lies 1.95 above -28: bin 9; -25.95 and -25.9: bin 10; -100 is below the range.
TEST(HistogramBins, LaidOnBothLimitsWithTheOutlierCountedApart) {
    const Distribution d{
        "sensitivity", "dBFS", {-26.05, -25.95, -25.9, -100.0, -23.5}, -27.0, -25.0};
    const auto b = histogram_bins(d);
    ASSERT_EQ(b.counts.size(), 20u);
    EXPECT_DOUBLE_EQ(b.width, 0.2);
    EXPECT_DOUBLE_EQ(b.first_edge, -28.0);
    EXPECT_DOUBLE_EQ(b.last_edge(), -24.0);
    // Each limit is an edge: a whole number of bins from the first.
    for (double limit : {-27.0, -25.0}) {
        const double bins = (limit - b.first_edge) / b.width;
        EXPECT_NEAR(bins, std::round(bins), 1e-9) << limit;
    }
    std::vector<unsigned> expected(20, 0);
    expected[9] = 1;
    expected[10] = 2;
    EXPECT_EQ(b.counts, expected);
    EXPECT_EQ(b.below, 1u);
    EXPECT_EQ(b.above, 1u);
}

// A lone maximum of -80 dBFS with the median at -86: the width is 6 / 5 = 1.2, fifteen bins
// below the limit and five above it (-98 to -74); -88 is 10 / 1.2 = 8.3 bins up, -84.5 is 11.25.
TEST(HistogramBins, LoneLimitIsAnEdgeWithTheWidthFromTheMedian) {
    const Distribution d{"noise", "dBFS", {-88.0, -86.0, -84.5}, std::nullopt, -80.0};
    const auto b = histogram_bins(d);
    EXPECT_DOUBLE_EQ(b.width, 1.2);
    EXPECT_DOUBLE_EQ(b.first_edge, -98.0);
    ASSERT_EQ(b.counts.size(), 20u);
    EXPECT_EQ(b.counts[8], 1u);
    EXPECT_EQ(b.counts[11], 1u);
    EXPECT_EQ(b.below + b.above, 0u);
}

} // namespace
