#include "early_verdict.h"

#include <array>
#include <cmath>

#include "decision_rule.h"
#include "uncertainty.h"

namespace mictool::station {
namespace {

// The quantities a phase completes: those whose last phase it is.
bool completes(Quantity q, Phase phase) {
    const auto phases = phases_of(q);
    return !phases.empty() && phases.back() == phase;
}

// Whether [value - margin, value + margin] lies on one side of every bound.
bool clear_of_bounds(const Limit& limit, double value, double margin) {
    for (const auto& bound : {limit.min, limit.max}) {
        if (bound && std::abs(value - *bound) <= margin) {
            return false;
        }
    }
    return true;
}

} // namespace

double t_99(unsigned n) {
    // Two-sided 99 % points of Student's t (0.995 quantiles) for 1 to 30 degrees of freedom.
    static constexpr std::array<double, 30> kT = {
        63.657, 9.925, 5.841, 4.604, 4.032, 3.707, 3.499, 3.355, 3.250, 3.169,
        3.106,  3.055, 3.012, 2.977, 2.947, 2.921, 2.898, 2.878, 2.861, 2.845,
        2.831,  2.819, 2.807, 2.797, 2.787, 2.779, 2.771, 2.763, 2.756, 2.750};
    const unsigned df = n - 1;
    return df <= kT.size() ? kT[df - 1] : 2.576; // the normal's beyond 30
}

bool verdicts_sure(const LimitsFile& limits, const Scale& scale, Phase phase, const Values& average,
                   const std::vector<Values>& per_block) {
    if (per_block.size() < 2) {
        return false;
    }
    const double t = t_99(static_cast<unsigned>(per_block.size()));
    bool all_sure = true;
    for (const Limit& limit : limits.limits) {
        const Quantity q = limit.quantity;
        if (!completes(q, phase)) {
            continue;
        }
        const auto& measured = average[static_cast<int>(q)];
        const auto value = measured ? convert(*measured, q, limit.unit, scale) : std::nullopt;
        if (!value) {
            all_sure = false;
            continue;
        }
        if (!std::isfinite(*value)) {
            continue; // THD in dB with no harmonic above the noise: beyond every bound
        }
        // The standard error of the blocks' mean, never below the stated repeatability's.
        const auto spread = block_spread(per_block, q, limit.unit, scale, limit.repeatability);
        if (!may_stop_early(limit) || !spread || spread->n < 2 ||
            !clear_of_bounds(limit, *value, t * std::sqrt(spread->variance_of_mean()))) {
            all_sure = false;
        } else if (!within(limit, *value)) {
            return true; // surely out: the device fails
        }
    }
    return all_sure;
}

bool guarded_decided(const LimitsFile& limits, const Scale& scale, Phase phase,
                     const std::vector<PhaseReading>& readings) {
    const Values values = values_of(readings);
    bool all_decided = true;
    for (const Limit& limit : limits.limits) {
        const Quantity q = limit.quantity;
        if (!completes(q, phase)) {
            continue;
        }
        const auto& measured = values[static_cast<int>(q)];
        const auto value = measured ? convert(*measured, q, limit.unit, scale) : std::nullopt;
        if (!value) {
            all_decided = false;
            continue;
        }
        if (!may_stop_early(limit)) {
            all_decided = false;
            continue;
        }
        const auto budget = budget_of(q, limit.unit, readings, scale, &limits);
        const auto u = budget ? std::optional(budget->expanded()) : std::nullopt;
        switch (judge_value(Decision::guarded, limit, *value, u)) {
        case Judgement::fail:
            return true;
        case Judgement::conditional:
            all_decided = false;
            break;
        case Judgement::pass:
            break;
        }
    }
    return all_decided;
}

} // namespace mictool::station
