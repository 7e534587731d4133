// The yield of a set of runs: pass rate, failures by quantity and by fault, and for each
// quantity a histogram of its values against its limits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results_db.h"

namespace mictool::station {

struct Yield {
    unsigned runs = 0; // with a verdict on the device
    unsigned passed = 0;
    unsigned aborted = 0;                              // runs without a verdict, counted apart
    std::map<std::string, unsigned> failed_quantities; // runs out of each quantity's limits
    std::map<std::string, unsigned> faults;            // runs with each fault

    double pass_percent() const;
};

Yield yield_of(const std::vector<RunRecord>& runs);
std::string yield_text(const Yield& y);

// The values of one quantity in one unit, with the limits of the latest run that had them.
struct Distribution {
    std::string quantity;
    std::string unit;
    std::vector<double> values;
    std::optional<double> min;
    std::optional<double> max;
};

std::vector<Distribution> distributions(const std::vector<RunRecord>& runs);

// gnuplot commands (without terminal and output) for the histogram of a distribution, its
// limits drawn as lines.
std::string histogram_script(const Distribution& d);

} // namespace mictool::station
