// Calibration checks in the results store: each check recorded, good or drifted, and a drifted
// one marks every run measured with the calibration since its last good check as suspect. Marks
// are records too: added, never changed; a later mark confirms a suspect run (its values
// stand), and a suspect run stays out of the yield until then.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "results_db.h"

namespace mictool::station {

// The schema version that adds the checks and the marks, and its SQL on each engine (the
// tables, their refusal of change and, on PostgreSQL, its version row).
inline constexpr int kCheckRecordsVersion = 4;
std::string check_records_sqlite();
std::string check_records_postgres();
// PostgreSQL's grants to the station role on these tables (`role` checked by the caller).
std::string check_records_grants(const std::string& role);

struct CheckRecord {
    std::string time_utc;
    std::string station;
    std::string operator_name;
    std::string calibration_text; // the calibration checked, as the runs keep it
    double level_dbfs = 0;        // what the calibrator reads now
    double drift_db = 0;          // now less at the calibration
    double max_drift_db = 0;
};

struct CheckOutcome {
    std::int64_t id = 0;
    bool good = false;
    std::vector<std::int64_t> suspect; // the runs it marked
};

// Records a check in one transaction and, when it drifted beyond its bound, marks the runs
// measured with its calibration since the last good check (of that calibration) as suspect.
CheckOutcome record_check(ResultsDb& db, const CheckRecord& check);

// Confirms suspect runs by their ids: a mark added to each. ToolError (64) naming an id that is
// no suspect run.
void confirm_suspect(ResultsDb& db, const std::vector<std::int64_t>& runs,
                     const std::string& time_utc, const std::string& operator_name);

// The ids of the runs that are suspect now.
std::set<std::int64_t> suspect_runs(const ResultsDb& db);

// SQL true for a run `r` that is not suspect now (no parameters), for the yield's conditions.
std::string not_suspect_sql();
// SQL true for a run `r` that is suspect now.
std::string suspect_sql();

} // namespace mictool::station
