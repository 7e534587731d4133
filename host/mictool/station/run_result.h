// A finished test run as the station keeps and reports it: the record for the results database
// and the machine-readable line a factory system reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calibration.h"
#include "limits_file.h"
#include "results_db.h"
#include "test_run.h"
#include "verdict.h"

namespace mictool::station {

struct RunFacts {
    std::string uuid;
    std::string device;
    std::string station;
    std::string operator_name;
    std::string started_utc;
    double seconds = 0; // from the start to the verdict
    const LimitsFile* limits = nullptr;
    const Calibration* calibration = nullptr;
    const Verdict* verdict = nullptr;
    const PhaseReadings* read = nullptr;
    std::string raw_capture; // where the raw stream was kept, or ""
};

RunRecord record_of(const RunFacts& facts);

// device, verdict, reason (aborted), each quantity's value, unit, limits and pass flag, the
// blocks and seconds of each phase, the start and the duration.
nlohmann::json json_of(const RunFacts& facts, std::int64_t record_id);

} // namespace mictool::station
