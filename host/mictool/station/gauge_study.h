// mictool results --grr: a gauge R&R study from the recorded runs. The parts are the devices,
// the appraisers the stations, the operators or both, the trials each appraiser's runs of a
// device in run order; the study is made balanced (below) and studied quantity by quantity.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gauge_rr.h"
#include "results_db.h"

namespace mictool::station {

enum class Appraiser { station, operator_name, both };

struct QuantityStudy {
    std::string quantity;
    std::string unit;
    std::optional<double> min, max; // the limits of its latest run: the tolerance
    std::size_t parts = 0;
    std::size_t appraisers = 0;
    std::size_t trials = 0;
    std::size_t parts_left_out = 0; // not measured by every appraiser
    std::optional<GaugeRr> result;  // none when the study is too small or has no spread
};

struct GaugeReport {
    std::vector<std::string> appraisers; // as named in the runs, in order of first appearance
    std::vector<QuantityStudy> quantities;
};

// Balanced: only devices that every appraiser measured, each appraiser's first r runs of each
// (r the fewest any appraiser made of any such device). Aborted runs, suspect runs (until
// confirmed) and missing values are left out. ToolError (66) when no run measured anything.
GaugeReport gauge_study(const ResultsDb& db, const RunFilter& filter, Appraiser by);

std::string gauge_text(const GaugeReport& r);
std::string gauge_csv(const GaugeReport& r);
std::string gauge_json(const GaugeReport& r);

} // namespace mictool::station
