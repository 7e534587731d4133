// The results database (an SQLite file, or a PostgreSQL server that a line of stations
// shares): one record per test run, written in one transaction when the
// run is complete, so that a run cut short (Ctrl-C, port lost, crash) leaves nothing behind.
// Records are never changed, replaced or deleted (triggers refuse it). The file is marked as
// ours (PRAGMA application_id) and its schema's version is PRAGMA user_version; opening an
// older database of ours brings it up to date, and any other file is refused untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "sql_link.h"
#include "tool_error.h"

namespace mictool::station {

inline constexpr const char* kDefaultDatabase = "micboard-results.sqlite";
inline constexpr int kSchemaVersion = 7;
// "MCBR": marks a results database of this program.
inline constexpr int kApplicationId = 0x4D434252;

struct MeasurementRecord {
    std::string quantity; // key(Quantity)
    std::string unit;
    std::optional<double> value;
    std::optional<double> min;
    std::optional<double> max;
    bool pass = false;
    std::optional<double> uncertainty = std::nullopt; // the expanded uncertainty U, in `unit`
};

struct FaultRecord {
    std::string phase;
    std::string name;
    std::string detail;
};

// How many blocks a phase of the run used, and how many it rejected.
struct PhaseRecord {
    std::string phase;
    unsigned blocks = 0;
    unsigned rejected = 0;
};

struct RunRecord {
    std::int64_t id = 0; // given by the database
    std::string uuid;    // the run's own name on every station and store; made when empty
    std::string device;
    std::string station;
    std::string operator_name;
    std::string time_utc; // "2025-01-31T12:00:00Z"
    std::string tool_version;
    std::string limits_name;
    std::string limits_file;
    std::string limits_sha256;
    std::string limits_text;
    std::optional<double> dbfs_per_pa; // the calibration, when there was one
    std::string calibration_text;
    std::vector<MeasurementRecord> measurements;
    std::vector<FaultRecord> faults;
    std::vector<PhaseRecord> phases;
    std::string raw_capture; // where the run's raw capture is kept for failure analysis, or ""
    bool pass = false;
    bool aborted = false;     // the run ended without a verdict on the device (not in the yield)
    bool conditional = false; // failed by a guarded decision: a value within U of a limit
    std::string abort_reason; // why, when aborted
    bool suspect = false;     // marked by a drifted calibration check and not confirmed
};

// "pass", "fail", "conditional-fail" or "aborted".
const char* verdict_name(const RunRecord& run);

// A new random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_run_uuid();

struct RunFilter {
    std::optional<std::string> device;
    std::optional<std::string> since;   // UTC, "2025-01-31" or "2025-01-31T12:00:00Z"
    std::optional<std::string> verdict; // "pass", "fail", "conditional-fail" or "aborted"
    std::optional<std::string> until;   // UTC, to this day's end or this time
    std::optional<std::string> station;
    std::optional<std::string> operator_name;
    std::optional<std::string> limits; // the limits file's name
};

// True when the filter selects every run.
bool selects_all(const RunFilter& filter);

// The filter as SQL conditions on the runs table `r` ("TRUE" for none), its values appended to
// `params` (numbered after those already there).
enum class FilterUse {
    rows,    // reads the runs' rows: any index may find them
    summary, // reads the runs' summary index alone (it holds every column a filter names)
};
std::string filter_sql(const RunFilter& filter, std::vector<SqlValue>& params,
                       FilterUse use = FilterUse::rows);

// " FROM measurements m WHERE ...": the values measured in the runs with a verdict that the
// conditions `where` (of filter_sql) select. The runs are found in their summary index and the
// values in theirs, never in the runs' own rows (which carry their limits' whole text).
std::string measured_values_sql(const std::string& where);

// The store could not be reached, or stayed busy beyond the bounded wait: a run is worth
// keeping for later.
class StoreUnreachable : public host_tools::ToolError {
  public:
    explicit StoreUnreachable(const std::string& what)
        : host_tools::ToolError(host_tools::kExitCannotWrite, what) {}
};

class ResultsDb {
  public:
    enum class Access { record, read };

    // Opens `where` (a file, or a PostgreSQL URI or connection string) for recording (made
    // when missing or empty, its schema brought up to date) or for reading only, without
    // writing anything beside a file. ToolError: 73 when it cannot be opened for recording, is
    // not ours or is newer than this program knows (StoreUnreachable when it cannot be reached
    // or stays busy); 66 when there is none to read or it is not a results database of this
    // program's version; 64 for a connection string that carries a password.
    ResultsDb(const std::string& where, Access access);
    ~ResultsDb();
    ResultsDb(const ResultsDb&) = delete;
    ResultsDb& operator=(const ResultsDb&) = delete;

    // Adds a complete run in one transaction (its uuid made when empty); returns its id.
    // ToolError (73) when it fails.
    std::int64_t add(const RunRecord& run);
    // The runs a filter selects in the order they were recorded; only the latest `last` of
    // them when given.
    std::vector<RunRecord> runs(const RunFilter& filter,
                                std::optional<std::size_t> last = std::nullopt) const;
    // The same runs handed over one at a time as they are read, never all held at once.
    void each_run(const RunFilter& filter, std::optional<std::size_t> last,
                  const std::function<void(const RunRecord&)>& each) const;

    // One state of the store for every read while it lives (see SqlSnapshot), for a summary
    // that reads it in several statements. ToolError (66) when the store cannot be read.
    SqlSnapshot snapshot() const;

    Engine engine() const { return link_->engine(); }
    // For the queries that summarise the runs (yield, process control).
    SqlLink& link() const { return *link_; }

    // mictool db init: the schema made or brought up to date, and on PostgreSQL the station
    // role (made when missing) allowed to read and add records and nothing else.
    static void init(const std::string& where, const std::string& station_role);

  private:
    std::string where_;
    std::unique_ptr<SqlLink> link_;
};

} // namespace mictool::station
