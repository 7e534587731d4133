// mictool response and mictool stimulus: their command lines and what they do.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

namespace mictool::response {

// The steps both subcommands take: the stimulus plays them, the response reads them.
struct StepOptions {
    std::string limits;        // steps, mask and polarity from a limits file
    std::vector<double> steps; // otherwise these steps (default_steps when none)
    unsigned step_blocks = 3;
    unsigned settle_blocks = 1;
    std::optional<double> polarity_hz; // a polarity stimulus of this fundamental, defaults else
};

struct ResponseOptions {
    StepOptions plan;
    std::vector<std::string> inputs; // dumps or raw logs, read as one in order
    std::string plot;                // the picture, .png or .svg
    bool json = false;
    bool word_check = true;
};

struct StimulusOptions {
    StepOptions plan;
    std::string output;
    double step_seconds = 0;     // 0: long enough for the blocks (step_seconds_for)
    double polarity_seconds = 0; // 0: long enough for 8 blocks
    double level_dbfs = -26;
    int rate = 48000;
};

CLI::App* add_response_command(CLI::App& app, ResponseOptions& o);
CLI::App* add_stimulus_command(CLI::App& app, StimulusOptions& o);

// A usage problem of the parsed options, or nothing.
std::optional<std::string> finish_response(const ResponseOptions& o);
std::optional<std::string> finish_stimulus(const StimulusOptions& o);

int run_response(const ResponseOptions& o);
int run_stimulus(const StimulusOptions& o);

} // namespace mictool::response
