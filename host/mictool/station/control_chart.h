// An individuals and moving-range (I-MR) chart of one quantity's values in time order, with
// the Western Electric rules checked on the individuals.
#pragma once

#include <cstddef>
#include <deque>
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

// The rules checked point by point, holding only the last eight values: the violations of
// western_electric for a series too long to hold.
class RuleWatch {
  public:
    RuleWatch(double center, double sigma) : center_(center), sigma_(sigma) {}
    // The rules that the next value completes, `at` counting the values from 0.
    std::vector<RuleViolation> next(double x);

  private:
    double center_;
    double sigma_;
    std::deque<double> recent_; // the latest values, newest last
    std::size_t at_ = 0;
};

// An I-MR chart's lines.
struct ChartLines {
    double center = 0.0; // the mean
    double sigma = 0.0;  // average moving range / d2 (1.128)
    double lower = 0.0;  // centre -/+ 3 sigma
    double upper = 0.0;
    double moving_range_center = 0.0; // the average moving range
    double moving_range_upper = 0.0;  // D4 (3.267) times it
};

// The lines of n values from their sum and the sum of their n - 1 moving ranges (each summed in
// time order); lower = upper = centre with fewer than two values.
ChartLines chart_lines(std::size_t n, double sum, double moving_range_sum);

struct IndividualsChart : ChartLines {
    std::vector<double> values;
    std::vector<double> moving_ranges; // |x[i] - x[i-1]|, one fewer than the values
    std::vector<RuleViolation> violations;
};

// The chart of values in time order; limits and rules only with two values or more.
IndividualsChart individuals_chart(std::vector<double> values);

} // namespace mictool::station
