// The recorded runs as a table for people, CSV for spreadsheets and JSON for programs.
#pragma once

#include <string>
#include <vector>

#include "results_db.h"

namespace mictool::station {

std::string runs_table(const std::vector<RunRecord>& runs);
// One row per run; for every quantity its value, unit and pass flag (empty when not measured).
std::string runs_csv(const std::vector<RunRecord>& runs);
// An array of the runs, each with its measurements, faults, limits text and calibration.
std::string runs_json(const std::vector<RunRecord>& runs);

} // namespace mictool::station
