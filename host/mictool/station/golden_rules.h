// The golden device a limits file may name: a part kept aside whose values are known, measured
// again at an interval to show that the station still measures as it did.
//
//   [golden]
//   device = "GOLD-0001"          its ID (it must be a device ID the limits accept)
//   every_runs = 50               a golden check after this many runs of the station,
//   every_hours = 8.0             or after this many hours, whichever comes first (one at least)
//   [golden.sensitivity]          a quantity the limits judge, in the unit of its limit:
//   expected = -26.0              the golden device's known value
//   deviation = 0.3               how far from it the station may read it and still pass
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quantity.h"
#include "toml_fields.h"

namespace mictool::station {

struct GoldenValue {
    Quantity quantity;
    Unit unit; // the quantity's limit's
    double expected = 0;
    double deviation = 0;
};

struct GoldenRules {
    std::string device;
    std::optional<unsigned> every_runs;
    std::optional<double> every_hours;
    std::vector<GoldenValue> values; // in the screen's order
};

struct LimitsFile;

// The [golden] table of `file` (its limits and device_id already read); a ToolError (usage)
// naming the key for any problem.
GoldenRules read_golden_rules(const Fields& golden, const LimitsFile& file);

} // namespace mictool::station
