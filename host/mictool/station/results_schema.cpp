#include "results_schema.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "calibration_checks.h"
#include "golden_checks.h"
#include "record_guards.h"
#include "run_summary.h"

namespace mictool::station {
namespace {

constexpr const char* kVersion1 = R"sql(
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
)sql";

// Version 2: each run gets a UUID (so that a run forwarded from a spool is stored once), the
// aborted outcome with its reason, the blocks used per phase, a reference to its raw capture
// and its first failure (for the Pareto of failures). The verdict's check changes, so the runs
// table is rebuilt; runs recorded before get a random UUID.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE runs_v2 (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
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
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted')),
    abort_reason TEXT NOT NULL,
    raw_capture TEXT NOT NULL,
    first_failure TEXT NOT NULL);
INSERT INTO runs_v2 SELECT id,
    lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
        substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
        substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
    device, station, operator, time_utc, tool_version, limits_name, limits_file, limits_sha256,
    limits_text, calibration_dbfs_per_pa, calibration_text, verdict, '', '',
    CASE WHEN verdict = 'pass' THEN '' ELSE coalesce(
        (SELECT fault FROM faults f WHERE f.run_id = runs.id ORDER BY f.rowid LIMIT 1),
        (SELECT quantity FROM measurements m WHERE m.run_id = runs.id AND m.pass = 0
         ORDER BY m.rowid LIMIT 1), '') END
    FROM runs;
DROP TRIGGER runs_no_UPDATE;
DROP TRIGGER runs_no_DELETE;
DROP TABLE runs;
ALTER TABLE runs_v2 RENAME TO runs;
CREATE TABLE phases (
    run_id INTEGER NOT NULL REFERENCES runs(id),
    phase TEXT NOT NULL,
    blocks INTEGER NOT NULL,
    rejected INTEGER NOT NULL,
    PRIMARY KEY (run_id, phase));
CREATE INDEX runs_by_device ON runs(device, id);
CREATE INDEX runs_by_time ON runs(time_utc);
CREATE INDEX runs_by_station ON runs(station);
)sql";

// Version 3: the indexes that let the summaries (yield, process control, histograms) read
// narrow index entries instead of the runs' rows, which carry their limits' whole text. The
// runs' summary index holds every column the summaries filter, group or count by (SQLite adds
// the id); the values are read in run order, quantity by quantity.
// (PostgreSQL reads an index alone only when it holds the id too.)
std::string runs_summary_index(Engine engine) {
    return fmt::format(R"sql(
CREATE INDEX runs_summary ON runs(device, verdict, station, operator, limits_name, time_utc,
    first_failure{});
)sql",
                       engine == Engine::postgresql ? ", id" : "");
}

std::string version3(Engine engine) {
    return runs_summary_index(engine) +
           "CREATE INDEX measurements_by_quantity ON measurements(quantity, unit, run_id, "
           "value);\n";
}

// Version 5: each value's expanded uncertainty, and the conditional fail of a guarded decision
// (a value nearer to a limit than its uncertainty when the blocks ran out). The verdict's check
// changes, so the runs table is rebuilt as in version 2 (its indexes with it).
constexpr const char* kVersion5Runs = R"sql(
ALTER TABLE measurements ADD COLUMN uncertainty REAL;
CREATE TABLE runs_v5 (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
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
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted', 'conditional-fail')),
    abort_reason TEXT NOT NULL,
    raw_capture TEXT NOT NULL,
    first_failure TEXT NOT NULL);
INSERT INTO runs_v5 SELECT id, uuid, device, station, operator, time_utc, tool_version,
    limits_name, limits_file, limits_sha256, limits_text, calibration_dbfs_per_pa,
    calibration_text, verdict, abort_reason, raw_capture, first_failure FROM runs;
DROP TRIGGER runs_no_UPDATE;
DROP TRIGGER runs_no_DELETE;
DROP TRIGGER runs_no_replace;
DROP TABLE runs;
ALTER TABLE runs_v5 RENAME TO runs;
CREATE INDEX runs_by_device ON runs(device, id);
CREATE INDEX runs_by_time ON runs(time_utc);
CREATE INDEX runs_by_station ON runs(station);
)sql";

constexpr const char* kPostgresVersion5 = R"sql(
ALTER TABLE measurements ADD COLUMN uncertainty DOUBLE PRECISION;
ALTER TABLE runs DROP CONSTRAINT runs_verdict_check;
ALTER TABLE runs ADD CONSTRAINT runs_verdict_check
    CHECK (verdict IN ('pass', 'fail', 'aborted', 'conditional-fail'));
INSERT INTO micboard_schema VALUES ('micboard results', 5);
)sql";

constexpr std::array<const char*, 2> kTables = {kVersion1, kVersion2};

// The guards each SQLite version adds (the calibration checks' tables guard themselves, in
// calibration_checks.cpp; version 5 rebuilds the runs table, and so its guards).
std::vector<Guard> sqlite_guards(int from) {
    if (from == 0) {
        return {{"runs"}, {"measurements"}, {"faults"}};
    }
    if (from == 1) {
        return {{"runs", "id = NEW.id OR uuid = NEW.uuid"},
                {"measurements", "run_id = NEW.run_id AND quantity = NEW.quantity", false},
                {"faults", "rowid = NEW.rowid", false},
                {"phases", "run_id = NEW.run_id AND phase = NEW.phase"}};
    }
    if (from == 4) {
        return {{"runs", "id = NEW.id OR uuid = NEW.uuid"}};
    }
    return {};
}

// PostgreSQL never held version 1: a new store is made at version 2. The rowid columns keep
// the order rows were written in, as SQLite's own rowid does, so that one query serves both.
constexpr const char* kPostgresVersion2 = R"sql(
CREATE TABLE micboard_schema (
    application TEXT NOT NULL CHECK (application = 'micboard results'),
    version INTEGER NOT NULL);
CREATE TABLE runs (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    device TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    time_utc TEXT NOT NULL,
    tool_version TEXT NOT NULL,
    limits_name TEXT NOT NULL,
    limits_file TEXT NOT NULL,
    limits_sha256 TEXT NOT NULL,
    limits_text TEXT NOT NULL,
    calibration_dbfs_per_pa DOUBLE PRECISION,
    calibration_text TEXT NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted')),
    abort_reason TEXT NOT NULL,
    raw_capture TEXT NOT NULL,
    first_failure TEXT NOT NULL);
CREATE TABLE measurements (
    rowid BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE,
    run_id BIGINT NOT NULL REFERENCES runs(id),
    quantity TEXT NOT NULL,
    unit TEXT NOT NULL,
    value DOUBLE PRECISION,
    min DOUBLE PRECISION,
    max DOUBLE PRECISION,
    pass INTEGER NOT NULL,
    PRIMARY KEY (run_id, quantity));
CREATE TABLE faults (
    rowid BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run_id BIGINT NOT NULL REFERENCES runs(id),
    phase TEXT NOT NULL,
    fault TEXT NOT NULL,
    detail TEXT NOT NULL);
CREATE TABLE phases (
    rowid BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE,
    run_id BIGINT NOT NULL REFERENCES runs(id),
    phase TEXT NOT NULL,
    blocks INTEGER NOT NULL,
    rejected INTEGER NOT NULL,
    PRIMARY KEY (run_id, phase));
CREATE INDEX runs_by_device ON runs(device, id);
CREATE INDEX runs_by_time ON runs(time_utc);
CREATE INDEX runs_by_station ON runs(station);
CREATE INDEX faults_by_run ON faults(run_id);
CREATE FUNCTION micboard_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'test records are never changed or deleted';
END $$;
)sql";

constexpr std::array<const char*, 4> kPostgresRecordTables = {"runs", "measurements", "faults",
                                                              "phases"};

} // namespace

Migration postgres_migration(int from) {
    if (from == kGoldenChecksVersion - 1) {
        return {kGoldenChecksVersion, golden_checks_postgres()};
    }
    if (from == kSummaryVersion - 1) {
        return {kSummaryVersion, summary_postgres()};
    }
    if (from == 4) {
        return {5, kPostgresVersion5};
    }
    if (from == 2) {
        return {3, version3(Engine::postgresql) +
                       "INSERT INTO micboard_schema VALUES ('micboard results', 3);\n"};
    }
    if (from == kCheckRecordsVersion - 1) {
        return {kCheckRecordsVersion, check_records_postgres()};
    }
    if (from != 0) {
        return {from, ""};
    }
    std::string sql = kPostgresVersion2;
    for (const char* table : kPostgresRecordTables) {
        sql += guard_triggers(Engine::postgresql, {table});
    }
    sql += "INSERT INTO micboard_schema VALUES ('micboard results', 2);\n";
    return {2, sql};
}

std::string postgres_station_role(const std::string& role) {
    std::string sql = fmt::format("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE "
                                  "rolname = '{0}') THEN CREATE ROLE {0} NOLOGIN; END IF; END $$;\n"
                                  "GRANT SELECT ON micboard_schema TO {0};\n",
                                  role);
    return sql + station_grants(kPostgresRecordTables, role) + check_records_grants(role) +
           summary_grants(role) + golden_checks_grants(role);
}

std::string sqlite_migration(int from) {
    if (from == kGoldenChecksVersion - 1) {
        return golden_checks_sqlite();
    }
    if (from == kSummaryVersion - 1) {
        return summary_sqlite();
    }
    if (from == kCheckRecordsVersion - 1) {
        return check_records_sqlite();
    }
    std::string sql = from < 2    ? kTables[from]
                      : from == 2 ? version3(Engine::sqlite)
                                  : kVersion5Runs + runs_summary_index(Engine::sqlite);
    for (const Guard& g : sqlite_guards(from)) {
        sql += guard_triggers(Engine::sqlite, g);
    }
    return sql;
}

std::string first_failure(const RunRecord& run) {
    if (run.pass || run.aborted) {
        return "";
    }
    if (!run.faults.empty()) {
        return run.faults.front().name;
    }
    for (const MeasurementRecord& m : run.measurements) {
        if (!m.pass) {
            return m.quantity;
        }
    }
    return "";
}

} // namespace mictool::station
