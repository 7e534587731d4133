// The station's subcommands; each returns the exit code or throws ToolError.
#pragma once

#include "options.h"

namespace mictool::station {

int run_test(const TestOptions& options);
int run_station(const LineOptions& options);
// The same line, its operator at a browser (station --serve).
int run_station_page(const LineOptions& options);
int run_calibrate(const CalibrateOptions& options);
int run_results(const ResultsOptions& options);
int run_db_init(const DbInitOptions& options);

} // namespace mictool::station
