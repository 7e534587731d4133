#include "run_summary.h"

#include <fmt/format.h>

namespace mictool::station {
namespace {

// The tables on both engines. A device's keys are the least and the greatest 2 id + passed of
// its runs with a verdict (as the yield reads them from the runs); the values' squares are
// summed about the quantity's first value, which lies among the others.
constexpr const char* kTables = R"sql(
CREATE TABLE summary_verdicts (
    verdict TEXT NOT NULL,
    first_failure TEXT NOT NULL,
    runs BIGINT NOT NULL,
    PRIMARY KEY (verdict, first_failure));
CREATE TABLE summary_devices (
    device TEXT PRIMARY KEY,
    first_key BIGINT NOT NULL,
    last_key BIGINT NOT NULL);
CREATE TABLE summary_device_totals (
    devices BIGINT NOT NULL,
    first_pass BIGINT NOT NULL,
    final_pass BIGINT NOT NULL);
CREATE TABLE summary_values (
    quantity TEXT NOT NULL,
    unit TEXT NOT NULL,
    n BIGINT NOT NULL,
    sum DOUBLE PRECISION NOT NULL,
    shift DOUBLE PRECISION NOT NULL,
    sum_squares DOUBLE PRECISION NOT NULL,
    moving_range_sum DOUBLE PRECISION NOT NULL,
    last_value DOUBLE PRECISION NOT NULL,
    last_run BIGINT NOT NULL,
    PRIMARY KEY (quantity, unit));
)sql";

// The runs already recorded, summed in the same order as the triggers would have: the values
// in run order, each against the one before it.
constexpr const char* kFill = R"sql(
INSERT INTO summary_verdicts SELECT verdict, first_failure, count(*) FROM runs
    GROUP BY verdict, first_failure;
INSERT INTO summary_devices SELECT device,
    min(2 * id + CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END),
    max(2 * id + CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END)
    FROM runs WHERE verdict <> 'aborted' GROUP BY device;
INSERT INTO summary_device_totals SELECT count(*), coalesce(sum(first_key % 2), 0),
    coalesce(sum(last_key % 2), 0) FROM summary_devices;
INSERT INTO summary_values SELECT quantity, unit, count(*), sum(v), min(f),
    sum((v - f) * (v - f)), coalesce(sum(abs(v - p)), 0), min(l), max(run_id)
    FROM (SELECT m.quantity, m.unit, m.run_id, m.value AS v, lag(m.value) OVER w AS p,
              first_value(m.value) OVER w AS f, last_value(m.value) OVER (w ROWS BETWEEN
              UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS l
          FROM measurements m JOIN runs r ON r.id = m.run_id
          WHERE m.value IS NOT NULL AND r.verdict <> 'aborted'
          WINDOW w AS (PARTITION BY m.quantity, m.unit ORDER BY m.run_id)) x
    GROUP BY quantity, unit;
)sql";

// SQLite's triggers. Writers take the database's one write lock in turn, so ids and the
// triggers' order agree. A device's totals change by its new run only where that run is its
// first or its latest.
constexpr const char* kSqliteTriggers = R"sql(
CREATE TRIGGER runs_summarised AFTER INSERT ON runs BEGIN
    INSERT INTO summary_verdicts VALUES (NEW.verdict, NEW.first_failure, 1)
        ON CONFLICT (verdict, first_failure) DO UPDATE SET runs = runs + 1;
    UPDATE summary_device_totals SET
        devices = devices + NOT EXISTS (SELECT 1 FROM summary_devices WHERE device = NEW.device),
        first_pass = first_pass + coalesce((SELECT CASE WHEN s.first_key < 2 * NEW.id THEN 0
            ELSE (NEW.verdict = 'pass') - s.first_key % 2 END FROM summary_devices s
            WHERE s.device = NEW.device), NEW.verdict = 'pass'),
        final_pass = final_pass + coalesce((SELECT CASE WHEN s.last_key > 2 * NEW.id + 1 THEN 0
            ELSE (NEW.verdict = 'pass') - s.last_key % 2 END FROM summary_devices s
            WHERE s.device = NEW.device), NEW.verdict = 'pass')
        WHERE NEW.verdict <> 'aborted';
    INSERT INTO summary_devices SELECT NEW.device, 2 * NEW.id + (NEW.verdict = 'pass'),
            2 * NEW.id + (NEW.verdict = 'pass') WHERE NEW.verdict <> 'aborted'
        ON CONFLICT (device) DO UPDATE SET first_key = min(first_key, excluded.first_key),
            last_key = max(last_key, excluded.last_key);
END;
CREATE TRIGGER measurements_summarised AFTER INSERT ON measurements
    WHEN NEW.value IS NOT NULL AND (SELECT verdict FROM runs WHERE id = NEW.run_id) <> 'aborted'
BEGIN
    INSERT INTO summary_values VALUES (NEW.quantity, NEW.unit, 1, NEW.value, NEW.value, 0, 0,
            NEW.value, NEW.run_id)
        ON CONFLICT (quantity, unit) DO UPDATE SET n = n + 1, sum = sum + NEW.value,
            sum_squares = sum_squares + (NEW.value - shift) * (NEW.value - shift),
            moving_range_sum = moving_range_sum + abs(NEW.value - last_value),
            last_value = NEW.value, last_run = NEW.run_id;
END;
)sql";

// PostgreSQL's triggers run as the store's owner (a station may only read the summary), with a
// search path that no one else's objects can enter. Each transaction that adds runs takes the
// summary's lock before its first run is numbered and keeps it to its end, so that runs are
// numbered in the order their values reach the summary, as on SQLite.
constexpr const char* kPostgresTriggers = R"sql(
CREATE FUNCTION micboard_summary_lock() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_advisory_xact_lock(1296253520);
    RETURN NULL;
END $$;
CREATE FUNCTION micboard_summarise_run() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k BIGINT := 2 * NEW.id + CASE WHEN NEW.verdict = 'pass' THEN 1 ELSE 0 END;
    d summary_devices%ROWTYPE;
BEGIN
    INSERT INTO summary_verdicts AS s VALUES (NEW.verdict, NEW.first_failure, 1)
        ON CONFLICT (verdict, first_failure) DO UPDATE SET runs = s.runs + 1;
    IF NEW.verdict = 'aborted' THEN
        RETURN NULL;
    END IF;
    SELECT * INTO d FROM summary_devices WHERE device = NEW.device;
    IF NOT FOUND THEN
        INSERT INTO summary_devices VALUES (NEW.device, k, k);
        UPDATE summary_device_totals SET devices = devices + 1, first_pass = first_pass + k % 2,
            final_pass = final_pass + k % 2;
        RETURN NULL;
    END IF;
    UPDATE summary_device_totals SET
        first_pass = first_pass + CASE WHEN k < d.first_key THEN k % 2 - d.first_key % 2 ELSE 0 END,
        final_pass = final_pass + CASE WHEN k > d.last_key THEN k % 2 - d.last_key % 2 ELSE 0 END;
    UPDATE summary_devices SET first_key = least(first_key, k), last_key = greatest(last_key, k)
        WHERE device = NEW.device;
    RETURN NULL;
END $$;
CREATE FUNCTION micboard_summarise_value() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    IF NEW.value IS NULL OR (SELECT verdict FROM runs WHERE id = NEW.run_id) = 'aborted' THEN
        RETURN NULL;
    END IF;
    INSERT INTO summary_values AS s VALUES (NEW.quantity, NEW.unit, 1, NEW.value, NEW.value, 0, 0,
            NEW.value, NEW.run_id)
        ON CONFLICT (quantity, unit) DO UPDATE SET n = s.n + 1, sum = s.sum + NEW.value,
            sum_squares = s.sum_squares + (NEW.value - s.shift) * (NEW.value - s.shift),
            moving_range_sum = s.moving_range_sum + abs(NEW.value - s.last_value),
            last_value = NEW.value, last_run = NEW.run_id;
    RETURN NULL;
END $$;
DO $$ BEGIN
    EXECUTE format('ALTER FUNCTION micboard_summarise_run() SET search_path = %I, pg_temp',
                   current_schema());
    EXECUTE format('ALTER FUNCTION micboard_summarise_value() SET search_path = %I, pg_temp',
                   current_schema());
END $$;
REVOKE ALL ON FUNCTION micboard_summarise_run(), micboard_summarise_value() FROM PUBLIC;
CREATE TRIGGER runs_summary_lock BEFORE INSERT ON runs FOR EACH STATEMENT
    EXECUTE FUNCTION micboard_summary_lock();
CREATE TRIGGER runs_summarised AFTER INSERT ON runs FOR EACH ROW
    EXECUTE FUNCTION micboard_summarise_run();
CREATE TRIGGER measurements_summarised AFTER INSERT ON measurements FOR EACH ROW
    EXECUTE FUNCTION micboard_summarise_value();
)sql";

constexpr const char* kSummaryTables[] = {"summary_verdicts", "summary_devices",
                                          "summary_device_totals", "summary_values"};

} // namespace

std::string summary_sqlite() {
    return std::string(kTables) + kFill + kSqliteTriggers;
}

std::string summary_postgres() {
    return std::string(kTables) + kFill + kPostgresTriggers +
           fmt::format("INSERT INTO micboard_schema VALUES ('micboard results', {});\n",
                       kSummaryVersion);
}

std::string summary_grants(const std::string& role) {
    std::string sql;
    for (const char* table : kSummaryTables) {
        sql += fmt::format("REVOKE ALL ON {0} FROM PUBLIC;\nGRANT SELECT ON {0} TO {1};\n", table,
                           role);
    }
    return sql;
}

} // namespace mictool::station
