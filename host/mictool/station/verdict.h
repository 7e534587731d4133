// A device's verdict: each quantity against its limits, and every fault.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decision_rule.h"
#include "limits_file.h"
#include "phase_analysis.h"
#include "uncertainty.h"

namespace mictool::station {

struct Row {
    Quantity quantity;
    Unit unit;                   // the limit's, or the quantity's own without a limit
    std::optional<double> value; // in `unit`; nothing when it could not be measured
    std::optional<Limit> limit;
    bool pass = true; // within the limit, or no limit; a limited quantity not measured fails
    std::optional<double> at_hz;             // the response's rows: the step's frequency
    std::optional<UncertaintyBudget> budget; // how sure the value is, in `unit`
    bool conditional = false; // a guarded decision: within U of a bound (pass is false)

    // The value's expanded uncertainty U in `unit`; nothing when it could not be stated.
    std::optional<double> uncertainty() const;
    // How far the value lies inside its limit (negative outside); nothing without both.
    std::optional<double> margin() const;
};

// The row's name in records and exports: its quantity's key, "response_1000hz" for a step.
std::string row_key(const Row& row);
// The row's name on the screen: its quantity's label, "resp 1000 Hz" for a step.
std::string row_label(const Row& row);

// A run ends with the device passed or failed, or aborted by a station fault (no data, garbage,
// the stimulus missing or changing, the operator stopping): that says nothing about the device.
// A guarded decision that could not place a value on either side of a limit by its uncertainty
// before the blocks ran out ends as a conditional fail: the device is not passed.
enum class Outcome { pass, fail, aborted, conditional_fail };
// "pass", "fail", "aborted", "conditional-fail"
const char* outcome_name(Outcome outcome);

struct Verdict {
    std::vector<Row> rows; // every quantity the phases measure, in the screen's order
    std::vector<Fault> faults;
    bool pass = false;
    Outcome outcome = Outcome::fail;
    std::string abort_reason;
};

// Every fault fails the device, and so does any value outside its limits (each response step's
// relative level outside the mask), judged by the limits' decision rule: under a guarded rule a
// value within U of a bound makes the run a conditional fail unless something else fails it.
Verdict judge(const LimitsFile& limits, const std::vector<PhaseReading>& readings,
              const Scale& scale);

Verdict aborted(std::string reason);

} // namespace mictool::station
