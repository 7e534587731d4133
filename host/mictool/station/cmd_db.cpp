// mictool db init: the results store made or brought up to date, with its station role.
#include <cstdio>

#include <fmt/format.h>

#include "exit_status.h"
#include "results_db.h"
#include "station_commands.h"
#include "tool_error.h"

namespace mictool::station {

int run_db_init(const Options& o) {
    ResultsDb::init(o.station.database, o.station.station_role);
    if (is_postgresql(o.station.database)) {
        fmt::print(stderr,
                   "db init: the store is at schema version {}; stations log in as roles "
                   "granted {} (CREATE ROLE bench1 LOGIN IN ROLE {})\n",
                   kSchemaVersion, o.station.station_role, o.station.station_role);
    } else {
        fmt::print(stderr, "db init: {} is at schema version {}\n", o.station.database,
                   kSchemaVersion);
    }
    return host_tools::kExitOk;
}

} // namespace mictool::station
