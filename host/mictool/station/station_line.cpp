#include "station_line.h"

#include <fmt/format.h>

namespace mictool::station {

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
    const Verdict v = station_.test(device, io);
    ++(v.outcome == Outcome::pass      ? counts_.pass
       : v.outcome == Outcome::aborted ? counts_.aborted
                                       : counts_.fail);
    return v;
}

std::string StationLine::summary() const {
    return fmt::format("{} passed, {} failed, {} aborted (not counted against devices)",
                       counts_.pass, counts_.fail, counts_.aborted);
}

} // namespace mictool::station
