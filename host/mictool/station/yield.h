// The yield of the recorded runs: by run and by device, a Pareto of failures, and each
// quantity's process capability.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capability.h"
#include "histogram.h"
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

// The yield of the runs a filter selects (suspect runs left out until confirmed).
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
// The same with the histograms of the runs (histograms()): a filter's selected runs and each
// quantity's values are read once for both.
Yield yield_of(const ResultsDb& db, const RunFilter& filter, std::vector<Histogram>& histograms);
// 100 part / whole, 0 for none of none: the one way a yield is a percentage.
double yield_percent(unsigned part, unsigned whole);

// The yield of the runs grouped by the hour of their time ("2025-01-31T12") or by station.
enum class GroupBy { hour, station };
struct YieldGroup {
    std::string name;  // the hour or the station
    unsigned runs = 0; // with a verdict on the device
    unsigned passed = 0;
    unsigned aborted = 0;
};
// The groups in order of their name, only the last `most` of them (the latest hours).
std::vector<YieldGroup> yield_groups(const ResultsDb& db, const RunFilter& filter, GroupBy by,
                                     std::size_t most);
std::string yield_text(const Yield& y);
std::string yield_csv(const Yield& y);
std::string yield_json(const Yield& y);

} // namespace mictool::station
