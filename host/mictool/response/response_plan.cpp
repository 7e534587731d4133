/*
 * Holds the rules a measurement plan must meet and finds the mask's bounds at a frequency. Both
 * problem functions return the first problem as text and leave it to the caller to raise an error.
 * The checks also prepare for later steps: spacing keeps a heard tone from matching two steps, and
 * rising mask frequencies keep mask_at's interpolation defined.
 */
#include "response_plan.h"

#include <cmath>

#include <fmt/format.h>

#include "block_analysis.h"
#include "board_response.h"

namespace mictool::response {

double step_window_hz() {
    return 1.5 * kBinHz;
}

double lowest_step_hz() {
    return Band{}.lo;
}

double highest_step_hz() {
    return band_top_hz();
}

std::optional<std::string> plan_problem(const ResponsePlan& plan) {
    if (plan.steps.empty()) {
        return "the response has no step";
    }
    bool has_reference = false;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& s = plan.steps[i];
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too.
        if (!(s.hz >= lowest_step_hz() && s.hz <= highest_step_hz())) {
            return fmt::format("step {:g} Hz: steps lie from {:g} to {:.1f} Hz", s.hz,
                               lowest_step_hz(), highest_step_hz());
        }
        if (s.blocks == 0) {
            return fmt::format("step {:g} Hz: give at least one block", s.hz);
        }
        // Steps may be listed in any order, so each is compared with all earlier ones and not just
        // its neighbour. More than two windows apart, no tone can lie within the window of both.
        for (std::size_t j = 0; j < i; ++j) {
            if (std::abs(plan.steps[j].hz - s.hz) <= 2 * step_window_hz()) {
                return fmt::format("steps {:g} Hz and {:g} Hz: give steps at least {:.1f} Hz apart",
                                   plan.steps[j].hz, s.hz, 2 * step_window_hz());
            }
        }
        // Exact equality is meant: SteppedResponse::points() finds the reference by the same
        // comparison.
        has_reference = has_reference || s.hz == plan.reference_hz;
    }
    if (!has_reference) {
        return fmt::format("no step at the reference, {:g} Hz", plan.reference_hz);
    }
    for (std::size_t i = 0; i < plan.mask.size(); ++i) {
        const MaskPoint& m = plan.mask[i];
        if (!(m.hz > 0) || !std::isfinite(m.hz)) {
            return fmt::format("mask point {}: the frequency must be positive", i + 1);
        }
        // Equal bounds are allowed; the negation also refuses a bound that is NaN.
        if (!(m.min_db <= m.max_db)) {
            return fmt::format("mask point {:g} Hz: min {:g} dB is above max {:g} dB", m.hz,
                               m.min_db, m.max_db);
        }
        // Equal frequencies are refused as well, since mask_at divides by the logarithm of their
        // ratio, which would be 0.
        if (i > 0 && !(m.hz > plan.mask[i - 1].hz)) {
            return fmt::format("mask point {:g} Hz: the mask's frequencies must rise", m.hz);
        }
    }
    return std::nullopt;
}

std::optional<std::string> polarity_problem(const PolarityPlan& p) {
    // The second harmonic must lie in the band too, so the fundamental may reach no more than half
    // the highest step.
    if (!(p.fundamental_hz >= lowest_step_hz() && 2 * p.fundamental_hz <= highest_step_hz())) {
        return fmt::format("polarity frequency {:g} Hz: it and its second harmonic lie from {:g} "
                           "to {:.1f} Hz",
                           p.fundamental_hz, lowest_step_hz(), highest_step_hz());
    }
    if (!(p.second_db >= -20 && p.second_db <= 0)) {
        return fmt::format("polarity second {:g} dB: give -20 to 0 dB, so that both components "
                           "are heard",
                           p.second_db);
    }
    if (!std::isfinite(p.phase_deg)) {
        return "the polarity phase must be finite";
    }
    return std::nullopt;
}

std::optional<Bounds> mask_at(const std::vector<MaskPoint>& mask, double hz) {
    if (mask.empty() || hz < mask.front().hz || hz > mask.back().hz) {
        return std::nullopt;
    }
    // Ends with i at the last point below hz, or at 0 when hz is the first point itself.
    std::size_t i = 0;
    while (i + 1 < mask.size() && mask[i + 1].hz < hz) {
        ++i;
    }
    // Needs no interpolation: hz is on the point, or the mask has just one, where i + 1 would be
    // out of range.
    if (i + 1 == mask.size() || mask[i].hz == hz) {
        return Bounds{mask[i].min_db, mask[i].max_db};
    }
    const MaskPoint& a = mask[i];
    const MaskPoint& b = mask[i + 1];
    // Halfway on the log axis means halfway in dB: between 100 and 1000 Hz, 316 Hz gives t = 0.5,
    // so minima of -6 and -2 dB give -4 dB.
    const double t = std::log(hz / a.hz) / std::log(b.hz / a.hz);
    return Bounds{a.min_db + t * (b.min_db - a.min_db), a.max_db + t * (b.max_db - a.max_db)};
}

std::vector<Step> default_steps(unsigned blocks_per_step) {
    std::vector<Step> steps;
    for (double hz : {100.0, 150.0, 200.0, 300.0, 500.0, 700.0, 1000.0, 1500.0, 2000.0, 2400.0}) {
        steps.push_back({hz, blocks_per_step});
    }
    return steps;
}

} // namespace mictool::response
