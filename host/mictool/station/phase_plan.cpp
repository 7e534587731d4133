#include "phase_plan.h"

#include <fmt/format.h>

#include "exit_codes.h"

namespace mictool::station {
namespace {

SourceOptions source_of(Phase phase, const SourceOptions& main, const StationOptions& s) {
    const std::string& own = phase == Phase::tone ? s.tone_input : s.idle_input;
    if (own.empty()) {
        if (main.port.empty() && main.input.empty()) {
            throw ToolError(kExitUsage, fmt::format("the {} phase has no input: give --{}-input, "
                                                    "--port or --input",
                                                    phase_name(phase), phase_name(phase)));
        }
        return main;
    }
    SourceOptions file = main;
    file.port.clear();
    file.input = own;
    return file;
}

} // namespace

std::vector<Segment> plan_segments(const std::vector<Phase>& phases, unsigned blocks,
                                   const SourceOptions& main, const StationOptions& s) {
    std::vector<Segment> segments;
    bool previous_on_main = false;
    for (Phase phase : phases) {
        const SourceOptions source = source_of(phase, main, s);
        const bool on_main = (phase == Phase::tone ? s.tone_input : s.idle_input).empty();
        const bool prompt = !source.port.empty() && !s.no_prompt;
        // A phase's own input is read for that phase alone, from its start.
        const bool same = !segments.empty() && !prompt && on_main && previous_on_main;
        previous_on_main = on_main;
        if (same) {
            segments.back().phases.push_back(phase);
        } else {
            segments.push_back({source, {phase}, prompt});
        }
        segments.back().source.max_blocks = blocks * segments.back().phases.size();
    }
    return segments;
}

std::string prompt_text(Phase phase, const std::string& device, double tone_hz) {
    if (phase == Phase::tone) {
        return fmt::format("Tone phase: put {} in the calibrator ({:g} Hz) and switch it on.",
                           device, tone_hz);
    }
    return fmt::format("Idle phase: switch the calibrator off and keep {} in quiet.", device);
}

} // namespace mictool::station
