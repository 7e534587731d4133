/*
 * Decides what each phase reads from, which phases share one open source and when the operator is
 * asked to act. plan_segments walks the phases in order, finds each one's source and either adds
 * the phase to the last segment or starts a new one. The table of phase kinds and prompt_text
 * supply the words shown while that plan is carried out.
 */
#include "phase_plan.h"

#include <optional>

#include <fmt/format.h>

#include "exit_status.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// One row for each phase: the stimulus it listens for, then the texts for waiting, for a stimulus
// that does not come and for one that is lost midway. A new phase needs a row here, or kind_of
// gives it the tone's.
constexpr PhaseKind kPhaseKinds[] = {
    {Phase::tone, Stimulus::tone, "waiting for the tone", "no tone: is the calibrator on?",
     "the tone went away during the tone phase: keep the calibrator on until the phase ends"},
    {Phase::idle, Stimulus::quiet, "waiting for quiet",
     "a tone in the idle phase: is the calibrator still on?",
     "a tone came during the idle phase: keep the device in quiet until the phase ends"},
    {Phase::response, Stimulus::steps, "waiting for the first step",
     "no step heard: is the generator playing the response stimulus?",
     "the steps stopped: keep the generator playing until the phase ends"},
    {Phase::polarity, Stimulus::polarity, "waiting for the polarity stimulus",
     "no polarity stimulus: is the generator playing it?",
     "the polarity stimulus went away during the phase: keep it playing until the phase ends"},
};

// The dump a phase is read from instead of the main source, or "".
const std::string& own_input(Phase phase, const StationOptions& s) {
    switch (phase) {
    case Phase::tone:
        return s.tone_input;
    case Phase::idle:
        return s.idle_input;
    // The two share one dump, so giving it moves both phases off the main source.
    case Phase::response:
    case Phase::polarity:
        return s.response_input;
    }
    // Reached only by a value outside the enum.
    return s.tone_input;
}

// A phase's own dump wins over the main source, even when a port is given.
SourceOptions source_of(Phase phase, const SourceOptions& main, const StationOptions& s) {
    const std::string& own = own_input(phase, s);
    if (own.empty()) {
        // Only a phase without its own dump needs the main source, so a run whose phases all have
        // dumps needs neither port nor input. The message names the response option for polarity,
        // because that is where its dump is given.
        if (main.port.empty() && main.input.empty()) {
            throw host_tools::ToolError(
                host_tools::kExitUsage,
                fmt::format("the {} phase has no input: give --{}-input, --port or --input",
                            phase_name(phase),
                            phase == Phase::polarity ? "response" : phase_name(phase)));
        }
        return main;
    }
    // Copied from the main source so that its other settings also hold for the dump. The port is
    // cleared, which also keeps plan_segments from prompting for a file.
    SourceOptions file = main;
    file.port.clear();
    file.input = own;
    return file;
}

} // namespace

// The reference is into the constant table and stays valid for the whole program.
const PhaseKind& kind_of(Phase phase) {
    for (const PhaseKind& k : kPhaseKinds) {
        if (k.phase == phase) {
            return k;
        }
    }
    return kPhaseKinds[0]; // every phase has its row
}

// With tone and idle on one port, each gets a prompt and so its own segment; with no_prompt set,
// both go into one segment and are read on without a break. Response then polarity on a port give
// one segment with one prompt, at the response.
std::vector<Segment> plan_segments(const std::vector<Phase>& phases, const SourceOptions& main,
                                   const StationOptions& s) {
    std::vector<Segment> segments;
    // Both describe the phase before this one, so the loop must use them before it sets them anew.
    bool previous_on_main = false;
    std::optional<Phase> previous;
    for (Phase phase : phases) {
        const SourceOptions source = source_of(phase, main, s);
        const bool on_main = own_input(phase, s).empty();
        // The polarity stimulus follows the response's steps on one recording: no question
        // between them.
        const bool follows_steps = phase == Phase::polarity && previous == Phase::response;
        previous = phase;
        // Only a port has an operator to wait for; a recording is never held up by a question.
        const bool prompt = !source.port.empty() && !s.no_prompt && !follows_steps;
        // A phase's own input is read for that phase alone, from its start.
        const bool same = !segments.empty() && !prompt && on_main && previous_on_main;
        // Set even when the phase has its own dump, so a main-source phase after it starts a new
        // segment and does not join the dump's.
        previous_on_main = on_main;
        if (same) {
            segments.back().phases.push_back(phase);
        } else {
            segments.push_back({source, {phase}, prompt});
        }
        // A port's input from before the phase (the operator's answer) is not the phase's.
        segments.back().source.discard_stale = prompt;
    }
    return segments;
}

std::string prompt_text(Phase phase, const std::string& device, const LimitsFile& limits) {
    switch (phase) {
    case Phase::tone:
        return fmt::format("Tone phase: put {} in the calibrator ({:g} Hz) and switch it on.",
                           device, limits.tone_hz);
    case Phase::idle:
        return fmt::format("Idle phase: switch the calibrator off and keep {} in quiet.", device);
    case Phase::response:
        return fmt::format("Response phase: put {} before the loudspeaker and start the "
                           "stimulus (mictool stimulus).",
                           device);
    // Leaves the switch for the return below it, so that the function returns a text for any
    // value.
    case Phase::polarity:
        break;
    }
    return fmt::format("Polarity phase: put {} before the loudspeaker and play the polarity "
                       "stimulus.",
                       device);
}

} // namespace mictool::station
