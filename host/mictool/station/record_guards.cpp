/*
 * Builds, as text, the SQL that makes tables append-only; running it is left to the caller. The
 * two engines need different triggers, so guard_triggers picks the form by engine, and
 * guard_id_tables repeats it for tables keyed by id. Table names, conditions and roles go into the
 * text unquoted, so they must already be valid SQL.
 */
#include "record_guards.h"

#include <fmt/format.h>

namespace mictool::station {
namespace {

constexpr const char* kRefusal = "RAISE(ABORT, 'test records are never changed or deleted')";

// SQLite takes one event per trigger, hence the loop: for "runs" it makes runs_no_UPDATE and
// runs_no_DELETE.
std::string sqlite_guard(const Guard& g) {
    std::string sql;
    if (g.update_and_delete) {
        for (const char* change : {"UPDATE", "DELETE"}) {
            sql += fmt::format("CREATE TRIGGER {0}_no_{1} BEFORE {1} ON {0} BEGIN SELECT {2}; "
                               "END;\n",
                               g.table, change, kRefusal);
        }
    }
    // The delete trigger alone does not stop a replacing insert, since SQLite fires delete
    // triggers for replaced rows only with recursive triggers on. This one runs before the old row
    // goes.
    if (g.taken != nullptr) {
        sql += fmt::format("CREATE TRIGGER {0}_no_replace BEFORE INSERT ON {0} WHEN EXISTS "
                           "(SELECT 1 FROM {0} WHERE {1}) BEGIN SELECT {2}; END;\n",
                           g.table, g.taken, kRefusal);
    }
    return sql;
}

// Uses only the table's name: `taken` and `update_and_delete` have no effect on this engine.
// TRUNCATE fires no row triggers, so it needs a statement trigger of its own.
std::string postgres_guard(const Guard& g) {
    return fmt::format("CREATE TRIGGER {0}_no_change BEFORE UPDATE OR DELETE ON {0} FOR EACH "
                       "ROW EXECUTE FUNCTION micboard_refuse_change();\n"
                       "CREATE TRIGGER {0}_no_truncate BEFORE TRUNCATE ON {0} FOR EACH "
                       "STATEMENT EXECUTE FUNCTION micboard_refuse_change();\n",
                       g.table);
}

} // namespace

std::string guard_triggers(Engine engine, const Guard& guard) {
    return engine == Engine::sqlite ? sqlite_guard(guard) : postgres_guard(guard);
}

std::string guard_id_tables(Engine engine, std::span<const char* const> tables) {
    std::string sql;
    for (const char* table : tables) {
        sql += guard_triggers(engine, {table, "id = NEW.id"});
    }
    return sql;
}

std::string station_grants(std::span<const char* const> tables, const std::string& role) {
    std::string sql;
    for (const char* table : tables) {
        sql += fmt::format("REVOKE ALL ON {0} FROM PUBLIC;\n"
                           "GRANT SELECT, INSERT ON {0} TO {1};\n",
                           table, role);
    }
    return sql;
}

} // namespace mictool::station
