// When the line needs its golden device: at the start, when no golden check of these limits is
// on record at this station (a new station, or limits changed in any byte); after every_runs
// runs or every_hours hours since the last check that passed; and, after a check that failed,
// before every device until one passes. The state is the store's, read when the line starts,
// and kept up to date as the line tests: a restart finds it where it was.
#pragma once

#include <optional>
#include <string>

#include "golden_checks.h"
#include "golden_rules.h"

namespace mictool::station {

enum class GoldenNeed { none, first, runs, hours, failed };

// `now_s`: seconds since 1970 (utc_seconds).
GoldenNeed golden_need(const GoldenRules& rules, const GoldenState& state, long long now_s);

class GoldenWatch {
  public:
    GoldenWatch(GoldenRules rules, GoldenState state)
        : rules_(std::move(rules)), state_(std::move(state)) {}

    // What the operator is asked now (the golden device, and why), or nothing.
    std::optional<std::string> request(long long now_s) const;
    bool stopped() const { return state_.last && state_.last->verdict != "pass"; }
    bool is_golden(const std::string& device) const { return device == rules_.device; }

    // A production run of the station (not aborted: it counts toward every_runs).
    void counted_run() { ++state_.runs_since; }
    // A golden check made: passed or failed, it is the new state; aborted, it changes nothing.
    void checked(const GoldenCheckRecord& check);

    const GoldenRules& rules() const { return rules_; }

  private:
    GoldenRules rules_;
    GoldenState state_;
};

} // namespace mictool::station
