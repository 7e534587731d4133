/*
 * Stores calibration checks and the suspect or confirmed marks they lead to, and derives from the
 * marks which runs are suspect. record_check adds a check and, when it drifted, a suspect mark for
 * each run it puts in doubt; confirm_suspect adds confirming marks. No run carries a state of its
 * own: kSuspectIds works it out from the order of the marks, and suspect_runs and the two SQL
 * conditions share it so that they agree. The table texts for both engines must exist before any
 * of this is used.
 */
#include "calibration_checks.h"

#include <cmath>

#include <fmt/format.h>

#include "exit_status.h"
#include "record_guards.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// A run is suspect while its latest suspect mark has no confirmation after it.
constexpr const char* kSuspectIds =
    "SELECT s.run_id FROM run_marks s WHERE s.mark = 'suspect' AND NOT EXISTS (SELECT 1 FROM "
    "run_marks c WHERE c.run_id = s.run_id AND c.mark = 'confirmed' AND c.id > s.id)";

// The index matches the inner query of kSuspectIds: run and mark by equality, then id by range.
// last_run_id has no reference to runs because it is 0 while the store has no run. A mark's
// check_id may be NULL, as a confirmation belongs to no check.
constexpr const char* kSqliteTables = R"sql(
CREATE TABLE calibration_checks (
    id INTEGER PRIMARY KEY,
    time_utc TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    calibration_text TEXT NOT NULL,
    level_dbfs REAL NOT NULL,
    drift_db REAL NOT NULL,
    max_drift_db REAL NOT NULL,
    good INTEGER NOT NULL,
    last_run_id INTEGER NOT NULL);
CREATE TABLE run_marks (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs(id),
    mark TEXT NOT NULL CHECK (mark IN ('suspect', 'confirmed')),
    check_id INTEGER REFERENCES calibration_checks(id),
    time_utc TEXT NOT NULL,
    operator TEXT NOT NULL);
CREATE INDEX run_marks_by_run ON run_marks(run_id, mark, id);
)sql";

// The same tables and column names as for SQLite, since the queries below run unchanged on both
// engines. A column added to one has to be added to the other.
constexpr const char* kPostgresTables = R"sql(
CREATE TABLE calibration_checks (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    time_utc TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    calibration_text TEXT NOT NULL,
    level_dbfs DOUBLE PRECISION NOT NULL,
    drift_db DOUBLE PRECISION NOT NULL,
    max_drift_db DOUBLE PRECISION NOT NULL,
    good INTEGER NOT NULL,
    last_run_id BIGINT NOT NULL);
CREATE TABLE run_marks (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run_id BIGINT NOT NULL REFERENCES runs(id),
    mark TEXT NOT NULL CHECK (mark IN ('suspect', 'confirmed')),
    check_id BIGINT REFERENCES calibration_checks(id),
    time_utc TEXT NOT NULL,
    operator TEXT NOT NULL);
CREATE INDEX run_marks_by_run ON run_marks(run_id, mark, id);
)sql";

// The tables that get guards and grants; a table added to the schema texts must be named here too,
// or it gets neither.
constexpr const char* kTables[] = {"calibration_checks", "run_marks"};

// Marks are only inserted. Changing a run's standing means adding a later mark, whose higher id
// outranks the earlier ones.
void insert_mark(SqlLink& link, std::int64_t run, const char* mark, const SqlValue& check,
                 const std::string& time_utc, const std::string& operator_name) {
    link.query("INSERT INTO run_marks (run_id, mark, check_id, time_utc, operator) VALUES ($1, "
               "$2, $3, $4, $5)",
               {run, std::string(mark), check, time_utc, operator_name}, [](const SqlRow&) {});
}

// Turns a database failure into the tool's exit status for output that cannot be written, keeping
// the engine's message.
[[noreturn]] void cannot_write(const SqlError& e) {
    throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                fmt::format("cannot record in the store: {}", e.what()));
}

} // namespace

std::string check_records_sqlite() {
    // The guards come after the tables they are put on.
    return kSqliteTables + guard_id_tables(Engine::sqlite, kTables);
}

std::string check_records_postgres() {
    // Unlike the SQLite text, this one also records its own schema version, as its last statement.
    return kPostgresTables + guard_id_tables(Engine::postgresql, kTables) +
           fmt::format("INSERT INTO micboard_schema VALUES ('micboard results', {});\n",
                       kCheckRecordsVersion);
}

std::string check_records_grants(const std::string& role) {
    return station_grants(kTables, role);
}

CheckOutcome record_check(ResultsDb& db, const CheckRecord& check) {
    SqlLink& link = db.link();
    CheckOutcome out;
    // The sign of the drift does not matter, and a drift of exactly the bound is still good.
    out.good = std::abs(check.drift_db) <= check.max_drift_db;
    try {
        SqlTransaction transaction(link);
        // The newest run at the time of the check, 0 in an empty store. It is stored with the
        // check, and a later drifted check starts after it.
        const std::int64_t last_run =
            std::stoll(link.single("SELECT coalesce(max(id), 0) FROM runs").value());
        // The runs since the last good check of this calibration (since it was made, if none).
        const std::int64_t since = std::stoll(
            link.single("SELECT coalesce(max(last_run_id), 0) FROM calibration_checks WHERE "
                        "good = 1 AND calibration_text = $1",
                        {check.calibration_text})
                .value());
        // The check goes in before the marks, which refer to it by the id returned here.
        out.id = std::stoll(
            link.single("INSERT INTO calibration_checks (time_utc, station, operator, "
                        "calibration_text, level_dbfs, drift_db, max_drift_db, good, "
                        "last_run_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
                        {check.time_utc, check.station, check.operator_name, check.calibration_text,
                         check.level_dbfs, check.drift_db, check.max_drift_db,
                         std::int64_t{out.good ? 1 : 0}, last_run})
                .value());
        if (!out.good) {
            // The lower end is excluded and the upper included. If the last good check stored run
            // 6 and the newest run is 10, runs 7 to 10 with this calibration are marked. A run
            // confirmed earlier in that range is marked again and becomes suspect once more.
            link.query("SELECT id FROM runs WHERE calibration_text = $1 AND id > $2 AND id <= $3 "
                       "ORDER BY id",
                       {check.calibration_text, since, last_run},
                       [&](const SqlRow& row) { out.suspect.push_back(row.integer(0)); });
            // The ids are collected first, so no insert runs on the link while the query is still
            // handing out rows.
            for (const std::int64_t run : out.suspect) {
                insert_mark(link, run, "suspect", out.id, check.time_utc, check.operator_name);
            }
        }
        transaction.commit();
    } catch (const SqlError& e) {
        cannot_write(e);
    }
    return out;
}

void confirm_suspect(ResultsDb& db, const std::vector<std::int64_t>& runs,
                     const std::string& time_utc, const std::string& operator_name) {
    const std::set<std::int64_t> suspect = suspect_runs(db);
    // All ids are tested before anything is written, so one wrong id refuses the whole list.
    for (const std::int64_t run : runs) {
        if (suspect.count(run) == 0) {
            throw host_tools::ToolError(
                host_tools::kExitUsage,
                fmt::format("run {} is not suspect: nothing confirmed", run));
        }
    }
    try {
        SqlTransaction transaction(db.link());
        for (const std::int64_t run : runs) {
            insert_mark(db.link(), run, "confirmed", std::monostate{}, time_utc, operator_name);
        }
        transaction.commit();
    } catch (const SqlError& e) {
        cannot_write(e);
    }
}

std::set<std::int64_t> suspect_runs(const ResultsDb& db) {
    std::set<std::int64_t> ids;
    // The query gives a run once for each open suspect mark; the set reduces these to one.
    db.link().query(kSuspectIds, {}, [&](const SqlRow& row) { ids.insert(row.integer(0)); });
    return ids;
}

std::string not_suspect_sql() {
    // run_id is declared NOT NULL, which NOT IN relies on: a single NULL in the list would keep
    // the condition from being true for any run. The caller's query must name the runs table r.
    return fmt::format("r.id NOT IN ({})", kSuspectIds);
}

std::string suspect_sql() {
    return fmt::format("r.id IN ({})", kSuspectIds);
}

} // namespace mictool::station
