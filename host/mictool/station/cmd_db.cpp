// mictool db init: the results store made or brought up to date, with its station role.
#include <cstdio>

#include <fmt/format.h>

#include "exit_status.h"
#include "results_db.h"
#include "station_commands.h"
#include "tool_error.h"

namespace mictool::station {

int run_db_init(const DbInitOptions& o) {
    ResultsDb::init(o.database, o.station_role);
    if (is_postgresql(o.database)) {
        fmt::print(stderr,
                   "db init: the store is at schema version {}; stations log in as roles "
                   "granted {} (CREATE ROLE bench1 LOGIN IN ROLE {})\n",
                   kSchemaVersion, o.station_role, o.station_role);
    } else {
        fmt::print(stderr, "db init: {} is at schema version {}\n", o.database, kSchemaVersion);
    }
    return host_tools::kExitOk;
}

} // namespace mictool::station
