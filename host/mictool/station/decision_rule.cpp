/*
 * Turns a measured value into a pass, fail or conditional by first reducing both bounds to one
 * signed margin. The rule then compares that margin with zero or with U.
 */
#include "decision_rule.h"

#include <algorithm>
#include <limits>

namespace mictool::station {

double margin_to_limit(const Limit& limit, double value) {
    double margin = std::numeric_limits<double>::infinity();
    if (limit.min) {
        margin = std::min(margin, value - *limit.min);
    }
    if (limit.max) {
        margin = std::min(margin, *limit.max - value);
    }
    return margin;
}

Judgement judge_value(Decision rule, const Limit& limit, double value,
                      std::optional<double> expanded_uncertainty) {
    const double margin = margin_to_limit(limit, value);
    if (rule == Decision::simple) {
        return margin >= 0 ? Judgement::pass : Judgement::fail;
    }
    // An infinite margin (THD in dB with no harmonic above the noise) is beyond any U.
    const double u = expanded_uncertainty.value_or(std::numeric_limits<double>::infinity());
    // With a maximum of 10 and U of 0.5, 9.5 passes, 9.7 is conditional and 10.5 fails.
    if (margin >= u) {
        return Judgement::pass;
    }
    if (margin <= -u) {
        return Judgement::fail;
    }
    return Judgement::conditional;
}

} // namespace mictool::station
