// What a frequency-response measurement plays and judges: the stepped tones (frequency and
// blocks per step), the step the others are read against, and the mask the response must stay
// in. The polarity stimulus: a fundamental and its second harmonic in a stated phase.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mictool::response {

struct Step {
    double hz = 0;
    unsigned blocks = 0; // measured at this step, after the settling ones
};

// Between mask points the bounds are interpolated linearly in dB over log frequency; beyond the
// first and last point there is no bound.
struct MaskPoint {
    double hz = 0;
    double min_db = 0;
    double max_db = 0;
};

struct Bounds {
    double min_db = 0;
    double max_db = 0;
};

struct ResponsePlan {
    std::vector<Step> steps;    // played in this order
    double reference_hz = 1000; // one of the steps: the others are read relative to it
    std::vector<MaskPoint> mask;
};

// The polarity stimulus: cos(w t) + g cos(2 w t + phase), g = 10^(second_db / 20). Its
// waveform is not symmetric, so the sign of the samples shows; phi2 - 2 phi1 (the phases of the
// two components) does not change with any delay of the air path.
struct PolarityPlan {
    double fundamental_hz = 500;
    double second_db = -6;
    double phase_deg = 0;
};

// How far from a step's frequency a heard tone still counts as that step, and how close two
// steps may be (two windows): an analysis bin and a half.
double step_window_hz();

// The lowest and highest step frequency: the analysis' band from 100 Hz to where the board's
// response may still be removed (band_top_hz()).
double lowest_step_hz();
double highest_step_hz();

// Problems of a plan, for people, or nothing: no step, a step outside the band or closer than
// two windows to another, no blocks, no step at the reference, a mask point whose min is above
// its max or whose frequencies do not rise.
std::optional<std::string> plan_problem(const ResponsePlan& plan);
std::optional<std::string> polarity_problem(const PolarityPlan& plan);

// The mask's bounds at `hz`; nothing outside the mask's frequencies.
std::optional<Bounds> mask_at(const std::vector<MaskPoint>& mask, double hz);

// The steps a generator plays without a limits file: 100 Hz to 2.4 kHz, 1 kHz among them.
std::vector<Step> default_steps(unsigned blocks_per_step);

} // namespace mictool::response
