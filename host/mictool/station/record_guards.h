// The triggers that keep a table of records as evidence: every change and deletion refused,
// whoever asks, on either engine.
#pragma once

#include <span>
#include <string>

#include "sql_link.h"

namespace mictool::station {

// What a guard refuses on a table.
struct Guard {
    const char* table;
    // SQLite: true when NEW's key is in the table already, so that an insert whose key is taken
    // is refused (INSERT OR REPLACE and REPLACE would otherwise delete the old row first);
    // nullptr for none. PostgreSQL has no replacing insert.
    const char* taken = nullptr;
    bool update_and_delete = true;
};

// The guard's triggers as SQL. PostgreSQL's call micboard_refuse_change(), made with the store.
std::string guard_triggers(Engine engine, const Guard& guard);

// guard_triggers for each of `tables`, every one keyed by its `id` column.
std::string guard_id_tables(Engine engine, std::span<const char* const> tables);

// PostgreSQL's grants to the station role on tables of records: read and add, nothing else
// (`role` checked by the caller).
std::string station_grants(std::span<const char* const> tables, const std::string& role);

} // namespace mictool::station
