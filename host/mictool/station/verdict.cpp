/*
 * Turns the readings of a run's phases into rows and one outcome. Measured quantities come first,
 * then the response steps of each reading, whose faults are gathered on the way. Each row gets its
 * value and budget before it is judged, because the decision rule takes the uncertainty from that
 * budget. The outcome is drawn last, from all rows and faults together.
 */
#include "verdict.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace mictool::station {

Verdict judge(const LimitsFile& limits, const std::vector<PhaseReading>& readings,
              const Scale& scale) {
    Verdict v;
    const Values values = values_of(readings);
    for (Quantity q : kAllQuantities) {
        const auto phases = phases_of(q);
        // A quantity needing a phase the limits file lacks gets no row at all, so it cannot fail
        // the device as unmeasured.
        if (!std::all_of(phases.begin(), phases.end(),
                         [&](Phase p) { return limits.has_phase(p); })) {
            continue;
        }
        Row row{};
        row.quantity = q;
        row.unit = units_of(q).front();
        if (const Limit* limit = limits.find(q)) {
            row.limit = *limit;
            row.unit = limit->unit;
        }
        if (const auto& measured = values[static_cast<int>(q)]) {
            row.value = convert(*measured, q, row.unit, scale);
        }
        // The unit must be settled by now: value and budget are both stated in it, so they compare
        // directly with the limit.
        if (row.value) {
            row.budget = budget_of(q, row.unit, readings, scale, &limits);
        }
        if (row.limit && row.value) {
            const Judgement j =
                judge_value(limits.decision, *row.limit, *row.value, row.uncertainty());
            row.pass = j == Judgement::pass;
            row.conditional = j == Judgement::conditional;
        } else {
            // Reached when limit or value is absent: a limit without a value fails, no limit
            // passes.
            row.pass = !row.limit;
        }
        v.rows.push_back(row);
    }
    for (const PhaseReading& r : readings) {
        for (const response::ResponsePoint& p : r.response) {
            Row row{};
            row.quantity = Quantity::response;
            row.unit = Unit::db;
            row.value = p.relative_db;
            row.pass = p.pass;
            row.at_hz = p.hz;
            // An infinite or NaN level is kept as a failed row without value or budget, even where
            // no mask applies.
            if (!std::isfinite(p.relative_db)) {
                row.value.reset();
                row.pass = false;
            } else {
                row.budget = budget_of_step(p.uncertainty_db, p.dof);
            }
            if (p.mask) {
                // The mask between its points, to the 0.01 dB the screen and records show.
                const auto hundredths = [](double db) { return std::round(db * 100) / 100; };
                // Only the bounds are rounded, not the value: a bound of 2.0049 dB becomes 2.00,
                // so a level of 2.004 dB lies above it.
                row.limit = Limit{Quantity::response, Unit::db, hundredths(p.mask->min_db),
                                  hundredths(p.mask->max_db), std::nullopt};
                const Judgement j = row.value ? judge_value(limits.decision, *row.limit, *row.value,
                                                            row.uncertainty())
                                              : Judgement::fail;
                // Where there is a mask, this replaces the step's own pass flag set above.
                row.pass = j == Judgement::pass;
                row.conditional = j == Judgement::conditional;
            }
            v.rows.push_back(row);
        }
        v.faults.insert(v.faults.end(), r.faults.begin(), r.faults.end());
    }
    // Conditional rows also have pass false, so they are excluded here; otherwise no run could end
    // as a conditional fail.
    const bool failed =
        !v.faults.empty() || std::any_of(v.rows.begin(), v.rows.end(),
                                         [](const Row& r) { return !r.pass && !r.conditional; });
    const bool conditional =
        std::any_of(v.rows.begin(), v.rows.end(), [](const Row& r) { return r.conditional; });
    v.outcome = failed ? Outcome::fail : conditional ? Outcome::conditional_fail : Outcome::pass;
    v.pass = v.outcome == Outcome::pass;
    return v;
}

std::optional<double> Row::uncertainty() const {
    return budget ? std::optional(budget->expanded()) : std::nullopt;
}

std::optional<double> Row::margin() const {
    return limit && value ? std::optional(margin_to_limit(*limit, *value)) : std::nullopt;
}

// Up to six significant digits are kept, so 31.5 Hz gives "31.5hz", where the label rounds to "32
// Hz".
std::string row_key(const Row& row) {
    return row.at_hz ? fmt::format("{}_{:g}hz", key(row.quantity), *row.at_hz)
                     : std::string(key(row.quantity));
}

std::string row_label(const Row& row) {
    return row.at_hz ? fmt::format("resp {:.0f} Hz", *row.at_hz) : std::string(label(row.quantity));
}

// Rows and faults stay empty, and pass keeps its default of false.
Verdict aborted(std::string reason) {
    Verdict v;
    v.outcome = Outcome::aborted;
    v.abort_reason = std::move(reason);
    return v;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::pass:
        return "pass";
    case Outcome::fail:
        return "fail";
    case Outcome::aborted:
        return "aborted";
    case Outcome::conditional_fail:
        return "conditional-fail";
    }
    return "?";
}

} // namespace mictool::station
