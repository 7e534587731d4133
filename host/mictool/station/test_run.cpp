#include "test_run.h"

#include <fmt/format.h>

#include "exit_codes.h"
#include "prompt.h"
#include "station_commands.h"

namespace mictool::station {
namespace {

// Reads one segment; false when it was cut short.
bool read_segment(const Segment& segment, unsigned blocks, PhaseReadings& out) {
    std::vector<PhaseBlocks> phases(segment.phases.begin(), segment.phases.end());
    unsigned accepted = 0;
    const auto current = [&]() -> PhaseBlocks& {
        return phases[std::min<std::size_t>(accepted / blocks, phases.size() - 1)];
    };
    Handlers handlers;
    handlers.accepted = [&](const Block& block) {
        current().add(block);
        ++accepted;
    };
    handlers.rejected = [&](const Rejection&) { current().reject(); };
    Tally tally;
    const StopReason stop = run_session(segment.source, handlers, tally);
    if (stop == StopReason::interrupted) {
        out.cut_short = CutShort{kExitInterrupted, "interrupted: nothing recorded"};
        return false;
    }
    if (stop == StopReason::port_lost) {
        out.cut_short = CutShort{
            kExitPortLost, fmt::format("{} went away: nothing recorded", segment.source.port)};
        return false;
    }
    for (std::size_t i = 0; i < phases.size(); ++i) {
        out.readings.push_back(analyse_phase(segment.phases[i], phases[i], blocks));
    }
    return true;
}

} // namespace

PhaseReadings read_phases(const std::vector<Segment>& segments, unsigned blocks,
                          const std::string& device, double tone_hz) {
    PhaseReadings out;
    for (const Segment& segment : segments) {
        if (segment.prompt &&
            !prompt_operator(prompt_text(segment.phases.front(), device, tone_hz))) {
            out.cut_short = CutShort{kExitInterrupted, "the operator stopped: nothing recorded"};
            return out;
        }
        if (!read_segment(segment, blocks, out)) {
            return out;
        }
    }
    return out;
}

} // namespace mictool::station
