// The results database (SQLite): one record per test run, written in one transaction when the
// run is complete, so that a run cut short (Ctrl-C, port lost, crash) leaves nothing behind.
// Records are never changed or deleted (triggers refuse it). The schema's version is
// PRAGMA user_version; opening an older database brings it up to date.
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
inline constexpr int kSchemaVersion = 1;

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

struct RunRecord {
    std::int64_t id = 0; // given by the database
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
    bool pass = false;
};

struct RunFilter {
    std::optional<std::string> device;
    std::optional<std::string> since; // UTC, "2025-01-31" or "2025-01-31T12:00:00Z"
    std::optional<bool> pass;
};

class ResultsDb {
  public:
    enum class Access { record, read };

    // Opens for recording (made when missing, its schema brought up to date) or for reading
    // only. ToolError: 73 when it cannot be opened for recording or is newer than this
    // program knows; 66 when there is none to read or its schema is not this program's.
    ResultsDb(const std::string& path, Access access);
    ~ResultsDb();
    ResultsDb(const ResultsDb&) = delete;
    ResultsDb& operator=(const ResultsDb&) = delete;

    // Adds a complete run in one transaction; returns its id. ToolError (73) when it fails.
    std::int64_t add(const RunRecord& run);
    std::vector<RunRecord> runs(const RunFilter& filter) const;

  private:
    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

} // namespace mictool::station
