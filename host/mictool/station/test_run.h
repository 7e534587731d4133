// Reading the phases of a test from the board. Each phase starts when its stimulus is heard
// (the calibrator's tone, or quiet), drops the settling blocks after it, and measures until
// every verdict it completes is sure (at least min_blocks, at most max_blocks). A stuck data line
// ends the run at once as the device's failure; anything that is the station's fault (no data,
// garbage, the stimulus missing or changing, a stalled capture, the port lost, Ctrl-C) aborts
// the run with the reason, and nothing of it counts against the device.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "limits_file.h"
#include "phase_analysis.h"
#include "phase_plan.h"

namespace mictool::station {

struct PhaseUse {
    Phase phase = Phase::tone;
    unsigned measured = 0; // blocks the phase's figures come from
    unsigned skipped = 0;  // valid blocks before its stimulus, and the settling ones
    unsigned rejected = 0; // invalid blocks while it ran
    double seconds = 0;    // from its start (the operator's answer) to its end
    bool sure = false;     // ended because every verdict was sure
};

// Where a phase is, for a screen that draws each phase's progress.
struct PhaseProgress {
    Phase phase = Phase::tone;
    bool measuring = false; // false: waiting for its stimulus
    unsigned measured = 0;
    unsigned min_blocks = 0;
    unsigned max_blocks = 0;
    double seconds_left = 0; // at most
};

struct RunSettings {
    const LimitsFile* limits = nullptr;
    Scale scale;
    // Asks the operator before a segment that wants it; false when the operator stops.
    std::function<bool(const std::string& text)> ask;
    // A short status line while a phase runs ("tone phase: 3 blocks, 8 s left at most").
    std::function<void(const std::string& text)> progress;
    // The same, as figures; and each valid block as it comes (a live view draws it).
    std::function<void(const PhaseProgress&)> phase_progress;
    std::function<void(const Block&)> block;
    // Every byte read, as received, with the index of the segment that read it (for keeping
    // the raw stream).
    std::function<void(std::size_t segment, std::string_view bytes)> raw;
};

struct PhaseReadings {
    std::vector<PhaseReading> readings; // the phases measured, in order
    std::vector<PhaseUse> used;         // every phase started, in order
    std::optional<std::string> aborted; // the station's fault, for the operator
    bool interrupted = false;           // aborted by Ctrl-C or the operator's end of input
};

// Runs the segments in order: the test's phases, or fewer when the run ends early.
PhaseReadings read_phases(const std::vector<Segment>& segments, const std::string& device,
                          const RunSettings& settings);

} // namespace mictool::station
