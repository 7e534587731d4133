// Golden checks in the results store: each measurement of the golden device is a record of its
// own (never a run: it is no production part, and stays out of yield, SPC and the gauge study),
// added and never changed. The latest check of a station's limits says whether the station may
// test: a failed one stops it, whoever restarts it, until a check passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results_db.h"

namespace mictool::station {

// The schema version that adds the golden checks, and its SQL on each engine.
inline constexpr int kGoldenChecksVersion = 7;
std::string golden_checks_sqlite();
std::string golden_checks_postgres();
// PostgreSQL's grants to the station role on these tables (`role` checked by the caller).
std::string golden_checks_grants(const std::string& role);

struct GoldenValueRecord {
    std::string quantity; // key(Quantity)
    std::string unit;
    std::optional<double> value;
    std::optional<double> uncertainty;
    double expected = 0;
    double deviation = 0;
    bool pass = false;
};

struct GoldenCheckRecord {
    std::int64_t id = 0; // given by the store
    std::string time_utc;
    std::string station;
    std::string operator_name;
    std::string device;
    std::string limits_name;
    std::string limits_sha256;
    std::string calibration_text;
    std::string verdict; // "pass", "fail" or "aborted"
    std::string reason;  // why aborted, or the faults of a failed check
    std::vector<GoldenValueRecord> values;
};

// Records a check in one transaction; returns its id. ToolError (73), StoreUnreachable when
// the store cannot be reached.
std::int64_t record_golden(ResultsDb& db, const GoldenCheckRecord& check);

// Where a station's golden checks of one limits file stand.
struct GoldenState {
    std::optional<GoldenCheckRecord> last; // the latest check that passed or failed
    unsigned runs_since = 0;               // the station's runs of these limits since, not aborted
};
// ToolError (66) when the store cannot be read.
GoldenState golden_state(const ResultsDb& db, const std::string& station,
                         const std::string& limits_sha256);

// The checks a filter selects (as it selects runs: station, operator, limits, verdict, the
// device and the time), in the order they were recorded. ToolError (66) when unreadable.
std::vector<GoldenCheckRecord> golden_checks(const ResultsDb& db, const RunFilter& filter);

} // namespace mictool::station
