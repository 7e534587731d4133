// The sound a generator or sound card plays for the response and polarity phases: each step's
// sine for a while, one after the other, then the polarity stimulus. Written as a WAV file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "response_plan.h"

namespace mictool::response {

struct StimulusSettings {
    std::vector<double> step_hz;
    double step_seconds = 2.5;
    std::optional<PolarityPlan> polarity; // after the steps, when given
    double polarity_seconds = 4;
    double level_dbfs = -26;     // each step's sine, and the polarity stimulus' fundamental
    int rate = 48000;            // Hz
    double fade_seconds = 0.005; // raised-cosine fade in and out of each part: no click
};

// The samples, full scale 1. Each part starts at its sine's phase 0.
std::vector<float> stimulus_samples(const StimulusSettings& settings);

// A mono 24-bit WAV file of the samples, replaced only when complete; ToolError (73) when it
// cannot be written.
void write_stimulus(const std::string& path, const StimulusSettings& settings);

// The seconds a step must last for a station that drops `settle` blocks and measures `blocks`:
// those blocks, one for the switch and one to spare, at the board's rate of a block per 0.61 s.
double step_seconds_for(unsigned settle, unsigned blocks);

} // namespace mictool::response
