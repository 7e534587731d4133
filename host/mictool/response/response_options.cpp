/*
 * Declares the options of the response and stimulus subcommands and checks those that exclude each
 * other. Parsing writes straight into the option structs, then finish_response or finish_stimulus
 * looks at the combination, and run_response or run_stimulus builds the plan. Ranges given here
 * concern single values; whether the steps fit together is left to plan_problem.
 */
#include "response_options.h"

#include <climits>

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include "command_line.h"
#include "numbers.h"
#include "response_plan.h"

namespace mictool::response {

using host_tools::in_range;

// The options are bound to the fields of `o` by reference, so `o` must outlive the parsing. Its
// initial values are the defaults, which capture_default_str puts into the help.
CLI::App* add_response_command(CLI::App& app, ResponseOptions& o) {
    auto* sub = app.add_subcommand(
        "response", "Measure the frequency response relative to 1 kHz from stepped tones (and "
                    "the polarity), the board's response removed; table and picture");
    sub->add_option("INPUT", o.inputs, "Dumps or raw logs of the steps, read in order")->required();
    sub->add_option("--limits", o.plan.limits,
                    "A limits file: its [response] steps and mask, its [polarity] stimulus")
        ->type_name("FILE");
    // These bounds are wide; plan_problem later holds the steps to the narrower band, their
    // spacing and the reference step.
    host_tools::add_number_list(*sub, "--steps", o.plan.steps, 1.0, 1e6,
                                "Step frequencies in Hz, in playing order (default 100 to 2400 "
                                "Hz, 10 steps)");
    // Starts at 1 because plan_problem refuses a step without blocks.
    sub->add_option("--step-blocks", o.plan.step_blocks, "Blocks measured at each step")
        ->transform(in_range(1u, 1000u))
        ->capture_default_str();
    // 0 is allowed: the block in which a step is first heard is then measured at once.
    sub->add_option("--settle", o.plan.settle_blocks, "Blocks dropped when a step starts")
        ->transform(in_range(0u, 100u))
        ->capture_default_str();
    sub->add_option("--polarity", o.plan.polarity_hz,
                    "Also read the polarity stimulus of this fundamental (second harmonic -6 dB, "
                    "phase 0)")
        ->type_name("HZ");
    sub->add_option("--plot", o.plot, "Draw the response and its mask: FILE.png or FILE.svg")
        ->type_name("FILE");
    sub->add_flag("--json", o.json, "The result as JSON");
    // The {false} makes the flag store false when it is given; otherwise word_check keeps its
    // initial true.
    sub->add_flag("--no-word-check{false}", o.word_check, "Do not check the words against the PCM");
    return sub;
}

// There is no --settle here: without a limits file the settling count stays at StepOptions'
// default of 1, which the step length allows for.
CLI::App* add_stimulus_command(CLI::App& app, StimulusOptions& o) {
    auto* sub = app.add_subcommand(
        "stimulus", "Write the WAV file a generator or sound card plays for the response and "
                    "polarity phases");
    sub->add_option("OUTPUT", o.output, "The WAV file; - for standard output")->required();
    sub->add_option("--limits", o.plan.limits,
                    "A limits file: its [response] steps and [polarity] stimulus, each step long "
                    "enough for its blocks")
        ->type_name("FILE");
    host_tools::add_number_list(*sub, "--steps", o.plan.steps, 1.0, 1e6,
                                "Step frequencies in Hz (default 100 to 2400 Hz, 10 steps)");
    sub->add_option("--step-blocks", o.plan.step_blocks, "Blocks each step must last for")
        ->transform(in_range(1u, 1000u))
        ->capture_default_str();
    // The range leaves out 0, which run_stimulus reads as a length that was not given.
    sub->add_option("--step-seconds", o.step_seconds,
                    "Seconds per step (default: long enough for its blocks at the board's rate)")
        ->transform(in_range(0.05, 600.0));
    sub->add_option("--polarity", o.plan.polarity_hz,
                    "Add the polarity stimulus of this fundamental (second harmonic -6 dB, "
                    "phase 0) after the steps")
        ->type_name("HZ");
    // As with the step length, 0 stays the mark for a value that was not given.
    sub->add_option("--polarity-seconds", o.polarity_seconds,
                    "Seconds of polarity stimulus (default: long enough for 8 blocks)")
        ->transform(in_range(0.05, 600.0));
    sub->add_option("--level", o.level_dbfs,
                    "Level of each step's sine, dB of the file's full "
                    "scale")
        ->transform(in_range(-120.0, -3.0))
        ->capture_default_str();
    sub->add_option("--rate", o.rate, "Sample rate, Hz")
        ->transform(in_range(8000, 192000))
        ->capture_default_str();
    return sub;
}

namespace {

// plans_of takes its steps and polarity from the limits file alone when there is one, so values
// given beside it would be dropped without a word. Refusing the pair makes the user choose.
std::optional<std::string> steps_problem(const StepOptions& plan) {
    if (!plan.limits.empty() && (!plan.steps.empty() || plan.polarity_hz)) {
        return "give either --limits or --steps and --polarity";
    }
    return std::nullopt;
}

} // namespace

// To be called after parsing: a range check sees one option at a time, while this looks at several
// together.
std::optional<std::string> finish_response(const ResponseOptions& o) {
    return steps_problem(o.plan);
}

std::optional<std::string> finish_stimulus(const StimulusOptions& o) {
    return steps_problem(o.plan);
}

} // namespace mictool::response
