// The results database's tables and what brings each version of them to the next.
#pragma once

#include <string>

#include "results_db.h"

namespace mictool::station {

// The SQL that brings an SQLite results database from schema version `from` to `from` + 1, run
// in one transaction with the foreign keys off (a table may be rebuilt).
std::string sqlite_migration(int from);

// What brings a PostgreSQL store from schema version `from` to the version it returns (a store
// is made at the latest version in one step), run in one transaction.
struct Migration {
    int to;
    std::string sql;
};
Migration postgres_migration(int from);

// The grants of `db init`: the station role may read and add records, nothing else. `role` is
// a plain identifier (checked by the caller).
std::string postgres_station_role(const std::string& role);

// What a failed run failed on first: its first fault (a dead part fails every quantity, but is
// one failure), else its first quantity out of limits; "" for a passed or aborted run.
std::string first_failure(const RunRecord& run);

} // namespace mictool::station
