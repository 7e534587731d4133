#include "results_db.h"

#include <array>
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "exit_codes.h"

namespace mictool::station {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// What brings a database from version v to v + 1: kSchemas[v], then triggers that keep the rows
// of the tables kRecordTables[v] adds.
constexpr std::array<const char*, kSchemaVersion> kSchemas = {R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    device TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    time_utc TEXT NOT NULL,
    tool_version TEXT NOT NULL,
    limits_name TEXT NOT NULL,
    limits_file TEXT NOT NULL,
    limits_sha256 TEXT NOT NULL,
    limits_text TEXT NOT NULL,
    calibration_dbfs_per_pa REAL,
    calibration_text TEXT NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail')));
CREATE TABLE measurements (
    run_id INTEGER NOT NULL REFERENCES runs(id),
    quantity TEXT NOT NULL,
    unit TEXT NOT NULL,
    value REAL,
    min REAL,
    max REAL,
    pass INTEGER NOT NULL,
    PRIMARY KEY (run_id, quantity));
CREATE TABLE faults (
    run_id INTEGER NOT NULL REFERENCES runs(id),
    phase TEXT NOT NULL,
    fault TEXT NOT NULL,
    detail TEXT NOT NULL);
CREATE INDEX runs_by_device ON runs(device);
CREATE INDEX runs_by_time ON runs(time_utc);
CREATE INDEX faults_by_run ON faults(run_id);
)sql"};
constexpr std::array<std::array<const char*, 3>, kSchemaVersion> kRecordTables = {
    {{"runs", "measurements", "faults"}}};

std::string migration(int from) {
    // Records are evidence: a trigger refuses every change and deletion, whoever asks.
    std::string sql = kSchemas[from];
    for (const char* table : kRecordTables[from]) {
        for (const char* change : {"UPDATE", "DELETE"}) {
            sql += fmt::format("CREATE TRIGGER {0}_no_{1} BEFORE {1} ON {0} BEGIN SELECT "
                               "RAISE(ABORT, 'test records are never changed or deleted'); END;\n",
                               table, change);
        }
    }
    return sql;
}

void bind_optional(SQLite::Statement& s, int index, const std::optional<double>& value) {
    if (value) {
        s.bind(index, *value);
    } else {
        s.bind(index);
    }
}

std::optional<double> optional_column(const SQLite::Column& c) {
    return c.isNull() ? std::nullopt : std::optional<double>(c.getDouble());
}

void migrate(SQLite::Database& db, const std::string& path) {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    if (version > kSchemaVersion) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("{}: made by a newer mictool (schema version {}, this one "
                                    "knows up to {})",
                                    path, version, kSchemaVersion));
    }
    for (int v = version; v < kSchemaVersion; ++v) {
        db.exec(migration(v));
    }
    if (version < kSchemaVersion) {
        db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
    }
    transaction.commit();
}

void insert_children(SQLite::Database& db, const RunRecord& run, std::int64_t id) {
    SQLite::Statement m(db, "INSERT INTO measurements (run_id, quantity, unit, value, min, max, "
                            "pass) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const MeasurementRecord& r : run.measurements) {
        m.bind(1, id);
        m.bind(2, r.quantity);
        m.bind(3, r.unit);
        bind_optional(m, 4, r.value);
        bind_optional(m, 5, r.min);
        bind_optional(m, 6, r.max);
        m.bind(7, r.pass ? 1 : 0);
        m.exec();
        m.reset();
    }
    SQLite::Statement f(db,
                        "INSERT INTO faults (run_id, phase, fault, detail) VALUES (?, ?, ?, ?)");
    for (const FaultRecord& r : run.faults) {
        f.bind(1, id);
        f.bind(2, r.phase);
        f.bind(3, r.name);
        f.bind(4, r.detail);
        f.exec();
        f.reset();
    }
}

void load_children(SQLite::Database& db, RunRecord& run) {
    SQLite::Statement m(db, "SELECT quantity, unit, value, min, max, pass FROM measurements "
                            "WHERE run_id = ? ORDER BY rowid");
    m.bind(1, run.id);
    while (m.executeStep()) {
        run.measurements.push_back({m.getColumn(0).getString(), m.getColumn(1).getString(),
                                    optional_column(m.getColumn(2)),
                                    optional_column(m.getColumn(3)),
                                    optional_column(m.getColumn(4)), m.getColumn(5).getInt() != 0});
    }
    SQLite::Statement f(db, "SELECT phase, fault, detail FROM faults WHERE run_id = ? "
                            "ORDER BY rowid");
    f.bind(1, run.id);
    while (f.executeStep()) {
        run.faults.push_back(
            {f.getColumn(0).getString(), f.getColumn(1).getString(), f.getColumn(2).getString()});
    }
}

} // namespace

ResultsDb::ResultsDb(const std::string& path, Access access) : path_(path) {
    const bool create = access == Access::record;
    if (!create && !std::filesystem::exists(path)) {
        throw ToolError(kExitNoInput, fmt::format("no results database {}", path));
    }
    try {
        if (!create) {
            // Reading needs no write access: a copy on a read-only share will do.
            db_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
            const int version = db_->execAndGet("PRAGMA user_version").getInt();
            if (version != kSchemaVersion) {
                throw ToolError(kExitNoInput,
                                fmt::format("{}: not a results database of this mictool (schema "
                                            "version {}, this one reads {})",
                                            path, version, kSchemaVersion));
            }
            return;
        }
        db_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
        db_->exec("PRAGMA journal_mode = WAL");
        db_->exec("PRAGMA foreign_keys = ON");
        migrate(*db_, path);
    } catch (const SQLite::Exception& e) {
        throw ToolError(create ? kExitCannotWrite : kExitNoInput,
                        fmt::format("cannot open the results database {}: {}", path, e.what()));
    }
}

ResultsDb::~ResultsDb() = default;

std::int64_t ResultsDb::add(const RunRecord& run) {
    try {
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement s(*db_,
                            "INSERT INTO runs (device, station, operator, time_utc, tool_version, "
                            "limits_name, limits_file, limits_sha256, limits_text, "
                            "calibration_dbfs_per_pa, calibration_text, verdict) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, run.device);
        s.bind(2, run.station);
        s.bind(3, run.operator_name);
        s.bind(4, run.time_utc);
        s.bind(5, run.tool_version);
        s.bind(6, run.limits_name);
        s.bind(7, run.limits_file);
        s.bind(8, run.limits_sha256);
        s.bind(9, run.limits_text);
        bind_optional(s, 10, run.dbfs_per_pa);
        s.bind(11, run.calibration_text);
        s.bind(12, run.pass ? "pass" : "fail");
        s.exec();
        const std::int64_t id = db_->getLastInsertRowid();
        insert_children(*db_, run, id);
        transaction.commit();
        return id;
    } catch (const SQLite::Exception& e) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot record the run in {}: {}", path_, e.what()));
    }
}

std::vector<RunRecord> ResultsDb::runs(const RunFilter& filter) const {
    try {
        SQLite::Statement s(*db_,
                            "SELECT id, device, station, operator, time_utc, tool_version, "
                            "limits_name, limits_file, limits_sha256, limits_text, "
                            "calibration_dbfs_per_pa, calibration_text, verdict FROM runs "
                            "WHERE (?1 IS NULL OR device = ?1) AND (?2 IS NULL OR time_utc >= ?2) "
                            "AND (?3 IS NULL OR verdict = ?3) ORDER BY id");
        if (filter.device) {
            s.bind(1, *filter.device);
        }
        if (filter.since) {
            s.bind(2, *filter.since);
        }
        if (filter.pass) {
            s.bind(3, *filter.pass ? "pass" : "fail");
        }
        std::vector<RunRecord> runs;
        while (s.executeStep()) {
            RunRecord r;
            r.id = s.getColumn(0).getInt64();
            r.device = s.getColumn(1).getString();
            r.station = s.getColumn(2).getString();
            r.operator_name = s.getColumn(3).getString();
            r.time_utc = s.getColumn(4).getString();
            r.tool_version = s.getColumn(5).getString();
            r.limits_name = s.getColumn(6).getString();
            r.limits_file = s.getColumn(7).getString();
            r.limits_sha256 = s.getColumn(8).getString();
            r.limits_text = s.getColumn(9).getString();
            r.dbfs_per_pa = optional_column(s.getColumn(10));
            r.calibration_text = s.getColumn(11).getString();
            r.pass = s.getColumn(12).getString() == "pass";
            load_children(*db_, r);
            runs.push_back(std::move(r));
        }
        return runs;
    } catch (const SQLite::Exception& e) {
        throw ToolError(kExitNoInput, fmt::format("cannot read {}: {}", path_, e.what()));
    }
}

} // namespace mictool::station
