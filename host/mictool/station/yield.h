// The yield of the recorded runs: by run and by device, a Pareto of failures, each quantity's
// process capability, and for each quantity a histogram of its values against its limits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capability.h"
#include "results_db.h"

namespace mictool::station {

// One quantity's capability over the runs, against the limits of its latest run.
struct QuantityCapability {
    std::string quantity;
    std::string unit;
    std::optional<double> min;
    std::optional<double> max;
    Capability capability;
};

// The yield of the runs a filter selects, every figure summed by the database.
struct Yield {
    unsigned runs = 0; // with a verdict on the device
    unsigned passed = 0;
    unsigned aborted = 0;    // runs without a verdict, counted apart
    unsigned devices = 0;    // with at least one verdict
    unsigned first_pass = 0; // devices whose first verdict was pass
    unsigned final_pass = 0; // devices whose latest verdict is pass
    // Failed runs by what failed first (a fault, else a quantity), most first.
    std::vector<std::pair<std::string, unsigned>> pareto;
    std::vector<QuantityCapability> quantities;
};

Yield yield_of(const ResultsDb& db, const RunFilter& filter);
std::string yield_text(const Yield& y);
std::string yield_csv(const Yield& y);
std::string yield_json(const Yield& y);

// The values of one quantity in one unit, with the limits of the latest run that had them.
struct Distribution {
    std::string quantity;
    std::string unit;
    std::vector<double> values;
    std::optional<double> min;
    std::optional<double> max;
};

std::vector<Distribution> distributions(const std::vector<RunRecord>& runs);

// A histogram's bins. With limits, the bins are laid on them: both limits are bin edges, ten
// bins between two limits, and the range reaches five bins beyond them (or fifteen on a
// one-sided limit's inner side, the bin width then from the values' median); values beyond the
// range are counted apart, so that one dead part far away does not squeeze every good one into
// a single bar. Without limits, twenty bins over the values.
struct Bins {
    double first_edge = 0.0;
    double width = 1.0;
    std::vector<unsigned> counts;
    unsigned below = 0; // values left of the first edge
    unsigned above = 0; // values at or right of the last edge
    double last_edge() const { return first_edge + width * static_cast<double>(counts.size()); }
};

Bins histogram_bins(const Distribution& d);

// gnuplot commands (without terminal and output) for the histogram of a distribution, its
// limits drawn as lines in front of the bars, values beyond the range as grey bars at its ends.
std::string histogram_script(const Distribution& d);

} // namespace mictool::station
