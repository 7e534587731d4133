// For each quantity a histogram of its values against its limits. The store hands over the
// selected runs' values one quantity at a time; they are binned here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results_db.h"

namespace mictool::station {

// The values of one quantity in one unit, with the limits of the latest run that had them.
struct Distribution {
    std::string quantity;
    std::string unit;
    std::vector<double> values;
    std::optional<double> min;
    std::optional<double> max;
};

// What a histogram's bins are laid from: the values' extremes and median, and the limits.
struct ValueSpread {
    double lowest = 0.0;
    double highest = 0.0;
    double median = 0.0; // the value at n / 2 in ascending order
    std::optional<double> min;
    std::optional<double> max;
};

// A histogram's bins. With limits, the bins are laid on them: both limits are bin edges, ten
// bins between two limits, and the range reaches five bins beyond them (or fifteen on a
// one-sided limit's inner side, the bin width then from the values' median); values beyond the
// range are counted apart, so that one dead part far away does not squeeze every good one into
// a single bar. Without limits, twenty bins over the values.
struct Bins {
    double first_edge = 0.0;
    double width = 1.0;
    bool limited = false; // laid on limits (else the last bin holds the largest value)
    std::vector<unsigned> counts;
    unsigned below = 0; // values left of the first edge
    unsigned above = 0; // values at or right of the last edge
    double last_edge() const { return first_edge + width * static_cast<double>(counts.size()); }
    // Counts `n` values whose bin index floor((value - first_edge) / width) is `at`.
    void add(double at, unsigned n = 1);
};

// The bins laid out, every count zero.
Bins lay_bins(const ValueSpread& s);

// The bins of a distribution (its values in memory).
Bins histogram_bins(const Distribution& d);
// The same from values given up to be reordered in place.
Bins bins_of(std::vector<double> values, std::optional<double> min, std::optional<double> max);

// One quantity's histogram, ready to draw.
struct Histogram {
    std::string quantity;
    std::string unit;
    std::optional<double> min;
    std::optional<double> max;
    std::size_t n = 0;
    Bins bins;
};

Histogram histogram_of(const Distribution& d);

// The histogram of every quantity that this program measures, over the runs that a filter
// selects (aborted and suspect runs left out), against the limits of its latest run: the runs
// selected once, then each quantity's values and its latest run's limits. ToolError (66) when the
// store cannot be read.
std::vector<Histogram> histograms(const ResultsDb& db, const RunFilter& filter);

// True for a quantity and unit that this program measures: only those are drawn (a database is
// data, never commands for gnuplot).
bool drawn_quantity(const std::string& quantity, const std::string& unit);
// The histograms' order: by quantity, then unit, in byte order.
bool histogram_order(const Histogram& a, const Histogram& b);

// gnuplot commands (without terminal and output) for a histogram, its limits drawn as lines in
// front of the bars, values beyond the range as grey bars at its ends.
std::string histogram_script(const Histogram& h);

} // namespace mictool::station
