// How a test reads its phases: which source each phase comes from, and where the operator is
// asked to get the device ready. Phases that follow each other on one source, with no question
// in between, share one reading of it, so that a file or pipe is read once, in order.
#pragma once

#include <string>
#include <vector>

#include "quantity.h"
#include "session.h"
#include "station_options.h"

namespace mictool::station {

struct Segment {
    SourceOptions source; // max_blocks: every block its phases take
    std::vector<Phase> phases;
    bool prompt = false; // ask the operator before reading
};

// ToolError (usage) when a phase has no source.
std::vector<Segment> plan_segments(const std::vector<Phase>& phases, unsigned blocks,
                                   const SourceOptions& source, const StationOptions& s);

// What the operator is asked before a phase.
std::string prompt_text(Phase phase, const std::string& device, double tone_hz);

} // namespace mictool::station
