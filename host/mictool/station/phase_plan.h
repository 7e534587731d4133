// How a test reads its phases: which source each phase comes from, and where the operator is
// asked to get the device ready. Phases that follow each other on one source, with no question
// in between, share one reading of it, so that a file or pipe is read once, in order.
#pragma once

#include <string>
#include <vector>

#include "limits_file.h"
#include "quantity.h"
#include "session.h"
#include "station_options.h"

namespace mictool::station {

// What starts a phase: the calibrator's tone heard, no tone heard, the response's first step
// heard (its steps follow, response/stepped_response.h), or the polarity stimulus heard.
enum class Stimulus { tone, quiet, steps, polarity };

// A phase as data: what starts it, and what the operator is told when that does not come or
// goes away during the phase. A new phase is one more row of the table.
struct PhaseKind {
    Phase phase;
    Stimulus stimulus;
    const char* waiting; // progress while it waits: "waiting for the tone"
    const char* missing; // the station error when the stimulus does not come
    const char* changed; // the station error when it goes during the phase
};

const PhaseKind& kind_of(Phase phase);

struct Segment {
    SourceOptions source; // read until its phases are done
    std::vector<Phase> phases;
    bool prompt = false; // ask the operator before reading
};

// ToolError (usage) when a phase has no source.
std::vector<Segment> plan_segments(const std::vector<Phase>& phases, const SourceOptions& source,
                                   const StationOptions& s);

// What the operator is asked before a phase.
std::string prompt_text(Phase phase, const std::string& device, const LimitsFile& limits);

} // namespace mictool::station
