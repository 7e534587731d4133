/*
 * Keeps the golden device's checks in the results store: the tables and their grants, the writing
 * of a check, and the reading back. A check is one row in golden_checks with its measured values
 * in golden_values, tied by check_id. record_golden writes both in one transaction and notes the
 * latest run's id, from which golden_state later counts the runs made since. Both readers build
 * the record with check_of and then add its values with load_values.
 */
#include "golden_checks.h"

#include <array>

#include <fmt/format.h>

#include "exit_status.h"
#include "record_guards.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// One text of the tables in each engine's types. last_run_id: the store's latest run when the
// check was made, from which the runs since it are counted on any number of stations.
constexpr const char* kTablesSql = R"sql(
CREATE TABLE golden_checks (
    id {id},
    time_utc TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    device TEXT NOT NULL,
    limits_name TEXT NOT NULL,
    limits_sha256 TEXT NOT NULL,
    calibration_text TEXT NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted')),
    reason TEXT NOT NULL,
    last_run_id {key} NOT NULL);
CREATE TABLE golden_values (
    id {id},
    check_id {key} NOT NULL REFERENCES golden_checks(id),
    quantity TEXT NOT NULL,
    unit TEXT NOT NULL,
    value {real},
    uncertainty {real},
    expected {real} NOT NULL,
    deviation {real} NOT NULL,
    pass INTEGER NOT NULL);
CREATE INDEX golden_checks_by_station ON golden_checks(station, limits_sha256, id);
CREATE INDEX golden_values_by_check ON golden_values(check_id, id);
)sql";

// Fills the named placeholders with the engine's own types. Either id type makes the engine hand
// out the ids, so the inserts below name none. The text goes through fmt, so a literal brace added
// to it would have to be doubled.
std::string tables_sql(Engine engine) {
    const bool server = engine == Engine::postgresql;
    return fmt::format(fmt::runtime(kTablesSql),
                       fmt::arg("id", server ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                                             : "INTEGER PRIMARY KEY"),
                       fmt::arg("key", server ? "BIGINT" : "INTEGER"),
                       fmt::arg("real", server ? "DOUBLE PRECISION" : "REAL"));
}

// The guards and the grants both work from this list, so a table added to the SQL above needs its
// name here as well.
constexpr std::array<const char*, 2> kTables = {"golden_checks", "golden_values"};

// check_of reads these by position, so the order here and its indexes have to change together.
constexpr const char* kColumns = "id, time_utc, station, operator, device, limits_name, "
                                 "limits_sha256, calibration_text, verdict, reason";

// A missing figure is stored as an empty SqlValue, not as 0, which would read as a measurement.
SqlValue optional_value(const std::optional<double>& v) {
    return v ? SqlValue(*v) : SqlValue();
}

GoldenCheckRecord check_of(const SqlRow& row) {
    GoldenCheckRecord c;
    c.id = row.integer(0);
    c.time_utc = row.text(1);
    c.station = row.text(2);
    c.operator_name = row.text(3);
    c.device = row.text(4);
    c.limits_name = row.text(5);
    c.limits_sha256 = row.text(6);
    c.calibration_text = row.text(7);
    c.verdict = row.text(8);
    c.reason = row.text(9);
    return c;
}

// Ordered by id, which gives the values back in the order record_golden inserted them. c.id must
// already be set, as it selects the rows.
void load_values(SqlLink& link, GoldenCheckRecord& c) {
    link.query("SELECT quantity, unit, value, uncertainty, expected, deviation, pass FROM "
               "golden_values WHERE check_id = $1 ORDER BY id",
               {c.id}, [&](const SqlRow& v) {
                   c.values.push_back({v.text(0), v.text(1), v.optional_real(2), v.optional_real(3),
                                       v.real(4), v.real(5), v.integer(6) != 0});
               });
}

[[noreturn]] void cannot_read(const SqlError& e) {
    throw host_tools::ToolError(host_tools::kExitNoInput,
                                fmt::format("cannot read the golden checks: {}", e.what()));
}

} // namespace

std::string golden_checks_sqlite() {
    return tables_sql(Engine::sqlite) + guard_id_tables(Engine::sqlite, kTables);
}

// Also enters this schema step's version in micboard_schema, which the SQLite text does not do, so
// that table has to exist before this runs.
std::string golden_checks_postgres() {
    return tables_sql(Engine::postgresql) + guard_id_tables(Engine::postgresql, kTables) +
           fmt::format("INSERT INTO micboard_schema VALUES ('micboard results', {});\n",
                       kGoldenChecksVersion);
}

std::string golden_checks_grants(const std::string& role) {
    return station_grants(kTables, role);
}

// The check goes in first because its values refer to its id. The subquery takes the highest run
// id within the same insert; with no runs yet, max gives null and coalesce turns it into 0, so the
// NOT NULL column is met and each later run counts.
std::int64_t record_golden(ResultsDb& db, const GoldenCheckRecord& c) {
    SqlLink& link = db.link();
    try {
        SqlTransaction transaction(link);
        const std::int64_t id = std::stoll(
            link.single("INSERT INTO golden_checks (time_utc, station, operator, device, "
                        "limits_name, limits_sha256, calibration_text, verdict, reason, "
                        "last_run_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, (SELECT "
                        "coalesce(max(id), 0) FROM runs)) RETURNING id",
                        {c.time_utc, c.station, c.operator_name, c.device, c.limits_name,
                         c.limits_sha256, c.calibration_text, c.verdict, c.reason})
                .value());
        for (const GoldenValueRecord& v : c.values) {
            link.query("INSERT INTO golden_values (check_id, quantity, unit, value, uncertainty, "
                       "expected, deviation, pass) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                       {id, v.quantity, v.unit, optional_value(v.value),
                        optional_value(v.uncertainty), v.expected, v.deviation,
                        std::int64_t{v.pass ? 1 : 0}},
                       [](const SqlRow&) {});
        }
        // Reached only when the check and all its values went in; an SqlError on the way skips it.
        transaction.commit();
        return id;
    } catch (const SqlError& e) {
        const std::string message = fmt::format("cannot record the golden check: {}", e.what());
        // An unreachable store gets its own exception type so that a caller can tell it from a
        // store that refused the record.
        if (e.kind() == SqlError::Kind::unreachable) {
            throw StoreUnreachable(message);
        }
        throw host_tools::ToolError(host_tools::kExitCannotWrite, message);
    }
}

// Finds the station's latest check made with exactly these limits, by their hash. Aborted checks
// are passed over, so one that follows a finished check leaves the finished one standing. With no
// such check, last stays empty and runs_since is not set here.
GoldenState golden_state(const ResultsDb& db, const std::string& station,
                         const std::string& limits_sha256) {
    GoldenState state;
    try {
        db.link().query(fmt::format("SELECT {} FROM golden_checks WHERE station = $1 AND "
                                    "limits_sha256 = $2 AND verdict <> 'aborted' ORDER BY id "
                                    "DESC LIMIT 1",
                                    kColumns),
                        {station, limits_sha256},
                        [&](const SqlRow& row) { state.last = check_of(row); });
        if (state.last) {
            load_values(db.link(), *state.last);
            // Counts by run id, not by time, so the stations' clocks do not matter. If the check
            // noted run 40 and runs 41 to 45 followed, one of them aborted and one from another
            // station, the result is 3.
            state.runs_since = static_cast<unsigned>(std::stoll(
                db.link()
                    .single("SELECT count(*) FROM runs WHERE id > (SELECT last_run_id FROM "
                            "golden_checks WHERE id = $1) AND station = $2 AND limits_sha256 = "
                            "$3 AND verdict <> 'aborted'",
                            {state.last->id, station, limits_sha256})
                    .value()));
        }
    } catch (const SqlError& e) {
        cannot_read(e);
    }
    return state;
}

std::vector<GoldenCheckRecord> golden_checks(const ResultsDb& db, const RunFilter& filter) {
    std::vector<GoldenCheckRecord> checks;
    try {
        std::vector<SqlValue> params;
        // The checks carry the columns a filter of runs names, under the same names.
        db.link().query(fmt::format("SELECT {} FROM golden_checks r WHERE {} ORDER BY id", kColumns,
                                    filter_sql(filter, params)),
                        params, [&](const SqlRow& row) { checks.push_back(check_of(row)); });
        // The values are read once the list is complete, so no query starts inside another's row
        // callback. This costs one more query for each check.
        for (GoldenCheckRecord& c : checks) {
            load_values(db.link(), c);
        }
    } catch (const SqlError& e) {
        cannot_read(e);
    }
    return checks;
}

} // namespace mictool::station
