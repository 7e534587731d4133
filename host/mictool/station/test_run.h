// Reading the phases of a test from the board and measuring each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "phase_analysis.h"
#include "phase_plan.h"

namespace mictool::station {

// How the reading ended when it did not end with readings: nothing is recorded then.
struct CutShort {
    int exit_code;
    std::string message;
};

struct PhaseReadings {
    std::vector<PhaseReading> readings; // in the order the phases ran
    std::optional<CutShort> cut_short;
};

// Runs the segments in order (asking the operator where planned), `blocks` per phase.
PhaseReadings read_phases(const std::vector<Segment>& segments, unsigned blocks,
                          const std::string& device, double tone_hz);

} // namespace mictool::station
