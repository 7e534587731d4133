// A device's verdict: each quantity against its limits, and every fault.
#pragma once

#include <optional>
#include <vector>

#include "limits_file.h"
#include "phase_analysis.h"

namespace mictool::station {

struct Row {
    Quantity quantity;
    Unit unit;                   // the limit's, or the quantity's own without a limit
    std::optional<double> value; // in `unit`; nothing when it could not be measured
    std::optional<Limit> limit;
    bool pass = true; // within the limit, or no limit; a limited quantity not measured fails
};

struct Verdict {
    std::vector<Row> rows; // every quantity the phases measure, in the screen's order
    std::vector<Fault> faults;
    bool pass = false;
};

// Every fault fails the device, and so does any value outside its limits.
Verdict judge(const LimitsFile& limits, const std::vector<PhaseReading>& readings,
              const Scale& scale);

} // namespace mictool::station
