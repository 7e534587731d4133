// The results database (SQLite): one record per test run, written in one transaction when the
// run is complete, so that a run cut short (Ctrl-C, port lost, crash) leaves nothing behind.
// Records are never changed, replaced or deleted (triggers refuse it). The file is marked as
// ours (PRAGMA application_id) and its schema's version is PRAGMA user_version; opening an
// older database of ours brings it up to date, and any other file is refused untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace mictool::station {

inline constexpr const char* kDefaultDatabase = "micboard-results.sqlite";
inline constexpr int kSchemaVersion = 2;
// "MCBR": marks a results database of this program.
inline constexpr int kApplicationId = 0x4D434252;

struct MeasurementRecord {
    std::string quantity; // key(Quantity)
    std::string unit;
    std::optional<double> value;
    std::optional<double> min;
    std::optional<double> max;
    bool pass = false;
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
    std::string abort_reason; // why, when aborted
};

// "pass", "fail" or "aborted".
const char* verdict_name(const RunRecord& run);

// A new random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_run_uuid();

struct RunFilter {
    std::optional<std::string> device;
    std::optional<std::string> since;   // UTC, "2025-01-31" or "2025-01-31T12:00:00Z"
    std::optional<std::string> verdict; // "pass", "fail" or "aborted"
};

class ResultsDb {
  public:
    enum class Access { record, read };

    // Opens for recording (made when missing or empty, its schema brought up to date) or for
    // reading only, without writing anything beside the file. ToolError: 73 when it cannot be
    // opened for recording, is not ours or is newer than this program knows; 66 when there is
    // none to read or it is not a results database of this program's version.
    ResultsDb(const std::string& path, Access access);
    ~ResultsDb();
    ResultsDb(const ResultsDb&) = delete;
    ResultsDb& operator=(const ResultsDb&) = delete;

    // Adds a complete run in one transaction (its uuid made when empty); returns its id.
    // ToolError (73) when it fails.
    std::int64_t add(const RunRecord& run);
    std::vector<RunRecord> runs(const RunFilter& filter) const;

  private:
    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

} // namespace mictool::station
