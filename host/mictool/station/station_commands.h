// The station's subcommands; each returns the exit code or throws ToolError.
#pragma once

#include "options.h"

namespace mictool::station {

int run_test(const Options& options);
int run_station(const Options& options);
// The same line, its operator at a browser (station --serve).
int run_station_page(const Options& options);
int run_calibrate(const Options& options);
int run_results(const Options& options);
int run_db_init(const Options& options);

} // namespace mictool::station
