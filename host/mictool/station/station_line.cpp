/*
 * Takes devices one after another through a single TestStation and keeps the line's tally. When
 * the limits hold golden rules, a GoldenWatch starts from the state in the store; refusal and
 * golden_request ask it what is due, and test reports golden checks and completed runs back to it.
 * Since test does not consult refusal itself, a front end has to ask before it tests. Without
 * golden rules nothing is refused and each device takes the ordinary path.
 */
#include "station_line.h"

#include <fmt/format.h>

#include "utc_time.h"

namespace mictool::station {
namespace {

long long now_seconds() {
    return utc_seconds(utc_now()).value_or(0);
}

} // namespace

StationLine::StationLine(const TestOptions& options) : station_(options) {
    if (const auto& rules = station_.limits().golden) {
        GoldenState state;
        try {
            state = station_.golden_state();
        } catch (const host_tools::ToolError& e) {
            fmt::print(stderr, "mictool: cannot read the golden checks: {}\n", e.what());
        }
        // Built even when the read failed, from a default state, so that the golden rules still
        // apply.
        golden_.emplace(*rules, state);
    }
}

std::optional<std::string> StationLine::refusal(const std::string& device) const {
    if (!golden_ || golden_->is_golden(device)) {
        return std::nullopt;
    }
    return golden_->request(now_seconds());
}

std::optional<std::string> StationLine::golden_request() const {
    return golden_ ? golden_->request(now_seconds()) : std::nullopt;
}

Retest StationLine::retest(const std::string& device) const {
    Retest r;
    try {
        r.runs = station_.earlier_runs(device);
    } catch (const host_tools::ToolError& e) {
        r.unknown = e.what();
    }
    return r;
}

Verdict StationLine::test(const std::string& device, const TestStation::Io& io) {
    if (golden_ && golden_->is_golden(device)) {
        const GoldenCheckRecord check = station_.check_golden(io);
        // Reached only if check_golden returned: when it throws, neither the watch nor the count
        // of checks changes.
        golden_->checked(check);
        ++golden_checks_;
        Verdict v;
        // Any verdict other than pass or fail is taken as aborted, and only then is the reason
        // carried over.
        v.outcome = check.verdict == "pass"   ? Outcome::pass
                    : check.verdict == "fail" ? Outcome::fail
                                              : Outcome::aborted;
        v.pass = v.outcome == Outcome::pass;
        v.abort_reason = v.outcome == Outcome::aborted ? check.reason : "";
        return v;
    }
    const Verdict v = station_.test(device, io);
    // An aborted run is tallied below but not reported to the watch.
    if (golden_ && v.outcome != Outcome::aborted) {
        golden_->counted_run();
    }
    // The conditional yields the counter itself, not its value, so exactly one of the three goes
    // up.
    ++(v.outcome == Outcome::pass      ? counts_.pass
       : v.outcome == Outcome::aborted ? counts_.aborted
                                       : counts_.fail);
    return v;
}

std::string StationLine::summary() const {
    std::string text = fmt::format("{} passed, {} failed, {} aborted (not counted against devices)",
                                   counts_.pass, counts_.fail, counts_.aborted);
    if (golden_checks_ > 0) {
        text += fmt::format("; {} golden check{}", golden_checks_, golden_checks_ == 1 ? "" : "s");
    }
    if (stopped()) {
        text += "; the station is STOPPED: the golden device failed its last check";
    }
    return text;
}

} // namespace mictool::station
