/*
 * Tells from a store's name which engine it calls for and whether it holds a password, and reduces
 * a query on either engine to one value.
 */
#include "sql_link.h"

#include <libpq-fe.h>

namespace mictool::station {

bool is_postgresql(const std::string& where) {
    for (const char* start : {"postgresql://", "postgres://",
                              "host=", "hostaddr=", "dbname=", "user=", "port=", "service="}) {
        if (where.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool carries_password(const std::string& where) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(where.c_str(), &error);
    PQfreemem(error);
    bool found = false;
    // A string libpq cannot parse leaves options null, so the loop is skipped and the answer is
    // false.
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::string(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
            found = true;
        }
    }
    PQconninfoFree(options);
    return found;
}

std::optional<std::string> SqlLink::single(const std::string& sql,
                                           const std::vector<SqlValue>& params) {
    std::optional<std::string> value;
    query(sql, params, [&](const SqlRow& row) {
        // Later rows are ignored. A NULL becomes an empty string, so nullopt means that no row
        // came.
        if (!value) {
            value = row.null(0) ? std::string() : row.text(0);
        }
    });
    return value;
}

} // namespace mictool::station
