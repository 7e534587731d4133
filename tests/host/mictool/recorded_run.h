// A run record as the station writes one, for the tests of the store and of what reads it.
#pragma once

#include <string>

#include "results_db.h"

namespace mictool_test {

// A run of `device` on `station` at `time_utc`, with the facts every record carries (its
// operator, the tool's version, the limits it was tested against); the caller adds its
// measurements, faults, phases and verdict (failed until then).
inline mictool::station::RunRecord
recorded_run(const std::string& device, const std::string& station, const std::string& time_utc) {
    mictool::station::RunRecord r;
    r.device = device;
    r.station = station;
    r.operator_name = "ann";
    r.time_utc = time_utc;
    r.tool_version = "0.1.0";
    r.limits_name = "MEMS";
    r.limits_file = "l.toml";
    r.limits_sha256 = std::string(64, 'a');
    r.limits_text = "name = \"MEMS\"\n";
    return r;
}

} // namespace mictool_test
