// A gauge repeatability and reproducibility study of one quantity by the analysis of variance:
// the same parts measured in the same number of trials by each appraiser (a station, an operator
// or both), the measurement's own spread split from the parts' and set against the tolerance.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace mictool::station {

// Values of a balanced study, part by part, appraiser by appraiser, trial by trial.
struct GaugeStudy {
    std::size_t parts = 0;
    std::size_t appraisers = 0;
    std::size_t trials = 0;
    std::vector<double> values; // parts * appraisers * trials

    double at(std::size_t part, std::size_t appraiser, std::size_t trial) const {
        return values[(part * appraisers + appraiser) * trials + trial];
    }
};

// The usual reading of %GRR: under 10 % acceptable, 10 % to 30 % conditional, over 30 % not.
enum class GaugeVerdict { acceptable, conditional, unacceptable };
const char* gauge_verdict_name(GaugeVerdict verdict);

// Standard deviations of the study's variance components (each estimate clipped at 0).
struct GaugeRr {
    double repeatability = 0.0;                  // EV: trials of one part by one appraiser
    double reproducibility = 0.0;                // AV: appraisers, and how they differ part by part
    double appraiser_part = 0.0;                 // the interaction alone (part of AV)
    double grr = 0.0;                            // sqrt(EV^2 + AV^2)
    double part_variation = 0.0;                 // PV
    double total_variation = 0.0;                // sqrt(GRR^2 + PV^2)
    std::optional<double> percent_of_total;      // 100 GRR / TV
    std::optional<double> percent_of_tolerance;  // 100 * 6 GRR / (max - min), or a lone limit
    std::optional<unsigned> distinct_categories; // ndc = floor(1.41 PV / GRR)
    std::optional<GaugeVerdict> verdict;         // of the tolerance when there is one, else of TV
};

// Needs at least two parts and two trials; nothing on a study with no spread at all.
std::optional<GaugeRr> gauge_rr(const GaugeStudy& study, std::optional<double> min,
                                std::optional<double> max);

} // namespace mictool::station
