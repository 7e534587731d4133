// The control chart of one quantity over the recorded runs: its values in run order read from
// the store, the I-MR chart and the Western Electric rules it breaks, as text, CSV or JSON,
// and as a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control_chart.h"
#include "results_db.h"

namespace mictool::station {

struct ChartPoint {
    std::int64_t run = 0;
    std::string time_utc;
    std::string device;
};

struct QuantityChart {
    std::string quantity;
    std::string unit;               // the unit of its latest run: one chart, one unit
    std::vector<ChartPoint> points; // one per value, in run order
    IndividualsChart chart;
};

// The quantity's values over the runs the filter selects (aborted runs and missing values
// left out), only the latest `last` of them when given. ToolError (66) when no run measured it.
QuantityChart quantity_chart(const ResultsDb& db, const RunFilter& filter,
                             const std::string& quantity,
                             std::optional<std::size_t> last = std::nullopt);

std::string chart_text(const QuantityChart& c);
std::string chart_csv(const QuantityChart& c); // one row per point, the rules it completes
std::string chart_json(const QuantityChart& c);
// gnuplot commands (without terminal and output): the individuals above, the moving ranges
// below, each with its centre and limits; points that complete a rule marked.
std::string chart_script(const QuantityChart& c);

} // namespace mictool::station
