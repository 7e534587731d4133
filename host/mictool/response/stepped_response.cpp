/*
 * Follows a generator through the planned steps and turns the measured blocks into levels relative
 * to the reference step. add() finds the step a block belongs to and settles, measures, skips or
 * refuses it; begin() and take() move the state on. The current step can only advance by one, and
 * once the order is broken, further blocks change nothing. points() can be asked at any time and
 * covers the steps measured so far.
 */
#include "stepped_response.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "faults.h"

namespace mictool::response {
namespace {

// The standard error of the mean of `values`; 0 for fewer than two.
double standard_error(const std::vector<double>& values) {
    const auto n = static_cast<double>(values.size());
    if (values.size() < 2) {
        return 0;
    }
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double sum = 0;
    for (double v : values) {
        sum += (v - mean) * (v - mean);
    }
    // The sample variance over n - 1, divided by n for the mean: the levels 1, 2 and 3 give sqrt(2
    // / 2 / 3) = 0.58.
    return std::sqrt(sum / (n - 1) / n);
}

// The effective degrees of freedom of the quadrature sum of two standard errors
// (Welch-Satterthwaite); 0 when either has none.
double combined_dof(double u1, double dof1, double u2, double dof2) {
    if (dof1 < 1 || dof2 < 1) {
        return 0;
    }
    const double sum = u1 * u1 + u2 * u2;
    const double welch = u1 * u1 * u1 * u1 / dof1 + u2 * u2 * u2 * u2 / dof2;
    // Two errors of 0.1 with 2 degrees each give 0.0004 / 0.0001 = 4. When both errors are 0 the
    // quotient would be 0 / 0, so infinity is returned.
    return welch > 0 ? sum * sum / welch : std::numeric_limits<double>::infinity();
}

} // namespace

std::optional<std::size_t> heard_step(const Block& block, const std::vector<Step>& steps) {
    const AnalysisSettings settings; // unweighted, a tone expected
    const Metrics m = measure(block_spectrum(block, settings), settings);
    // Without a tone that stands out enough, the strongest frequency says nothing about the step.
    if (m.tone_margin_db < kToneMarginDb) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The first match is the only one in a plan that plan_problem accepts, since its steps lie
        // more than two windows apart.
        if (std::abs(m.tone_hz - steps[i].hz) <= step_window_hz()) {
            return i;
        }
    }
    return std::nullopt;
}

// data_ takes its size from plan_, not from the parameter, which has been moved from by then.
SteppedResponse::SteppedResponse(ResponsePlan plan, unsigned settle_blocks)
    : plan_(std::move(plan)), settle_blocks_(settle_blocks), data_(plan_.steps.size()) {}

// Looking at the last step is enough: add() does not leave a step before it has all its blocks.
bool SteppedResponse::complete() const {
    return current_ && *current_ + 1 == plan_.steps.size() &&
           data_.back().analyzer.blocks() >= plan_.steps.back().blocks;
}

// The text doubles as the state: add() refuses blocks as long as problem_ is not empty, so `why`
// must never be empty.
BlockUse SteppedResponse::broken(std::string why) {
    problem_ = std::move(why);
    return BlockUse::broken;
}

// The block in which the step was first heard is the first settling one. With one settling block
// it is dropped and the next is measured; with none it is measured right here.
BlockUse SteppedResponse::begin(std::size_t step, const Block& block) {
    current_ = step;
    settled_ = 0;
    if (settle_blocks_ > 0) {
        settled_ = 1;
        return BlockUse::settling;
    }
    return take(block);
}

BlockUse SteppedResponse::take(const Block& block) {
    StepData& d = data_[*current_];
    // A generator may hold a tone longer than needed; the surplus is not measured, so each step
    // keeps its planned number of blocks.
    if (d.analyzer.blocks() >= plan_.steps[*current_].blocks) {
        return BlockUse::spare;
    }
    d.analyzer.add(block);
    const AnalysisSettings settings;
    // The analyzer gives the level over all the step's blocks; the levels of the single blocks are
    // kept beside it for their scatter, from which points() takes the uncertainty.
    d.block_levels.push_back(measure(block_spectrum(block, settings), settings).level_dbfs());
    return BlockUse::measured;
}

BlockUse SteppedResponse::add(const Block& block) {
    if (!problem_.empty()) {
        return BlockUse::broken;
    }
    if (complete()) {
        return BlockUse::spare;
    }
    const std::optional<std::size_t> heard = heard_step(block, plan_.steps);
    // Silence or a tone that is no step leaves the state alone, so a gap between two steps does no
    // harm.
    if (!heard) {
        return BlockUse::waiting;
    }
    if (!current_) {
        // A generator still finishing an earlier round: wait for its first step.
        return *heard == 0 ? begin(0, block) : BlockUse::waiting;
    }
    const std::size_t now = *current_;
    const Step& step = plan_.steps[now];
    if (*heard == now) {
        if (settled_ < settle_blocks_) {
            ++settled_;
            return BlockUse::settling;
        }
        return take(block);
    }
    if (*heard == now + 1) {
        // The next tone has begun, so this step can gain no more blocks. With 3 needed and 2
        // measured the sequence ends here.
        if (data_[now].analyzer.blocks() < step.blocks) {
            return broken(fmt::format("the {:g} Hz step lasted {} of the {} blocks it needs "
                                      "after {} settling: make the generator's steps longer",
                                      step.hz, data_[now].analyzer.blocks(), step.blocks,
                                      settle_blocks_));
        }
        return begin(now + 1, block);
    }
    // The current and the next step are dealt with above, so at least one step was skipped and now
    // + 1 is a valid index.
    if (*heard > now) {
        return broken(fmt::format("the {:g} Hz step was not heard: {:g} Hz came after {:g} Hz",
                                  plan_.steps[now + 1].hz, plan_.steps[*heard].hz, step.hz));
    }
    return broken(fmt::format("the {:g} Hz step came again after {:g} Hz: play the steps in "
                              "the limits' order",
                              plan_.steps[*heard].hz, step.hz));
}

// Works in two passes, because the reference may stand anywhere in the playing order and the other
// levels can be related to it only once it is known.
std::vector<ResponsePoint> SteppedResponse::points() const {
    std::vector<ResponsePoint> out;
    std::optional<double> reference;
    double reference_error = 0;
    double reference_dof = 0;
    for (std::size_t i = 0; i < data_.size(); ++i) {
        const StepData& d = data_[i];
        // Steps not reached yet are left out, so an index into the result need not be the step's
        // index in the plan.
        if (d.analyzer.blocks() == 0) {
            continue;
        }
        const AnalysisResult r = d.analyzer.result();
        ResponsePoint p;
        p.hz = plan_.steps[i].hz;
        p.level_dbfs = r.tone ? r.tone->level_dbfs() : NAN;
        p.blocks = d.analyzer.blocks();
        p.uncertainty_db = standard_error(d.block_levels);
        p.dof = static_cast<double>(d.block_levels.size()) - 1;
        if (p.hz == plan_.reference_hz) {
            reference = p.level_dbfs;
            reference_error = p.uncertainty_db;
            reference_dof = p.dof;
        }
        out.push_back(p);
    }
    for (ResponsePoint& p : out) {
        // The sequence may have stopped before the reference step: the absolute levels remain, but
        // there is nothing to relate them to.
        if (!reference) {
            p.relative_db = NAN;
            continue;
        }
        p.relative_db = p.level_dbfs - *reference;
        if (p.hz != plan_.reference_hz) {
            // Must come before the next line, which overwrites the point's own error with the
            // combined one. Errors of 0.3 and 0.4 dB combine to 0.5 dB.
            p.dof = combined_dof(p.uncertainty_db, p.dof, reference_error, reference_dof);
            p.uncertainty_db = std::hypot(p.uncertainty_db, reference_error);
        } else {
            // The reference minus itself is exactly 0 dB, so its own scatter shows up in the other
            // points instead.
            p.uncertainty_db = 0; // by definition
            p.dof = std::numeric_limits<double>::infinity();
        }
        p.mask = mask_at(plan_.mask, p.hz);
        // The bounds themselves still pass, and a point without a mask passes too. A level that is
        // NaN fails both comparisons and so fails its mask.
        p.pass = !p.mask || (p.relative_db >= p.mask->min_db && p.relative_db <= p.mask->max_db);
    }
    return out;
}

} // namespace mictool::response
