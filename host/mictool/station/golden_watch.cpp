/*
 * Decides whether a golden check is due and words the request to the operator. The need is worked
 * out afresh from the rules, the state and the given time at each request; only counted runs and
 * finished checks change the state.
 */
#include "golden_watch.h"

#include <fmt/format.h>

#include "terminal_text.h"
#include "utc_time.h"

namespace mictool::station {

// The first reason that holds wins: a failed check outranks any interval, and runs are named
// before hours when both are due.
GoldenNeed golden_need(const GoldenRules& rules, const GoldenState& state, long long now_s) {
    if (!state.last) {
        return GoldenNeed::first;
    }
    if (state.last->verdict != "pass") {
        return GoldenNeed::failed;
    }
    // Due on reaching the count: with every_runs = 50, 49 runs since the check ask for nothing and
    // 50 do.
    if (rules.every_runs && state.runs_since >= *rules.every_runs) {
        return GoldenNeed::runs;
    }
    if (rules.every_hours) {
        // A time that cannot be read is as old as can be: the check is due.
        const auto at = utc_seconds(state.last->time_utc);
        // Hours become seconds: 8.0 hours is due from 28800 seconds on.
        if (!at || static_cast<double>(now_s - *at) >= *rules.every_hours * 3600) {
            return GoldenNeed::hours;
        }
    }
    return GoldenNeed::none;
}

std::optional<std::string> GoldenWatch::request(long long now_s) const {
    const GoldenNeed need = golden_need(rules_, state_, now_s);
    const std::string device = host_tools::terminal_text(rules_.device);
    const std::string since =
        state_.last ? fmt::format(" (the last at {})", state_.last->time_utc) : "";
    switch (need) {
    case GoldenNeed::none:
        return std::nullopt;
    case GoldenNeed::first:
        return fmt::format("golden check due: none is on record for these limits at this "
                           "station; scan the golden device {}",
                           device);
    case GoldenNeed::runs:
        return fmt::format("golden check due: {} runs since the last{}; scan the golden device {}",
                           state_.runs_since, since, device);
    case GoldenNeed::hours:
        return fmt::format("golden check due: {:g} hours or more since the last{}; scan the "
                           "golden device {}",
                           *rules_.every_hours, since, device);
    case GoldenNeed::failed:
        break;
    }
    // Reached only for a failed check, which golden_need reports only when a last check exists, so
    // its time can be read here.
    return fmt::format("STATION STOPPED: the golden device read outside its bounds at its check "
                       "of {}; no device is tested until it passes: scan the golden device {}",
                       state_.last->time_utc, device);
}

void GoldenWatch::checked(const GoldenCheckRecord& check) {
    if (check.verdict == "aborted") {
        return;
    }
    // The count restarts after a failed check too, but that alone lets no device through: the
    // verdict is looked at before the count.
    state_.last = check;
    state_.runs_since = 0;
}

} // namespace mictool::station
