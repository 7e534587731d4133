// An individuals and moving-range (I-MR) chart of one quantity's values in time order, with
// the Western Electric rules checked on the individuals.
#pragma once

#include <cstddef>
#include <vector>

namespace mictool::station {

// Where a rule holds: the point that completes the pattern, and on which side of the centre.
struct RuleViolation {
    int rule = 0;       // 1 to 4, as numbered in rule_text
    std::size_t at = 0; // index of the point
    bool above = false; // above the centre line (else below)
};

// "beyond 3 sigma", "2 of 3 beyond 2 sigma", ... for rules 1 to 4.
const char* rule_text(int rule);

// The four Western Electric rules on values x against a centre line and sigma; each point at
// which a pattern is complete is named, with each rule that it completes:
//   1. one point beyond 3 sigma;
//   2. two of three points in a row beyond 2 sigma on the same side;
//   3. four of five points in a row beyond 1 sigma on the same side;
//   4. eight points in a row on the same side of the centre line.
// "Beyond" is strictly beyond; the point itself is one of the pattern's.
std::vector<RuleViolation> western_electric(const std::vector<double>& x, double center,
                                            double sigma);

struct IndividualsChart {
    std::vector<double> values;
    std::vector<double> moving_ranges; // |x[i] - x[i-1]|, one fewer than the values
    double center = 0.0;               // the mean
    double sigma = 0.0;                // average moving range / d2 (1.128)
    double lower = 0.0;                // centre -/+ 3 sigma
    double upper = 0.0;
    double moving_range_center = 0.0; // the average moving range
    double moving_range_upper = 0.0;  // D4 (3.267) times it
    std::vector<RuleViolation> violations;
};

// The chart of values in time order; limits and rules only with two values or more.
IndividualsChart individuals_chart(std::vector<double> values);

} // namespace mictool::station
