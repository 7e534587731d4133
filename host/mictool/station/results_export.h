// The recorded runs as a table for people, CSV for spreadsheets and JSON for programs.
#pragma once

#include <string>
#include <vector>

#include "results_db.h"
#include "station_options.h"

namespace mictool::station {

// A listing written run by run as the runs are read: its header, a row for each run, its footer.
class RunsListing {
  public:
    explicit RunsListing(ExportFormat format) : format_(format) {}
    std::string header() const;
    std::string row(const RunRecord& run);
    std::string footer() const;

  private:
    ExportFormat format_;
    std::size_t rows_ = 0;
};

std::string runs_table(const std::vector<RunRecord>& runs);
// One row per run; for every quantity its value, unit and pass flag (empty when not measured).
std::string runs_csv(const std::vector<RunRecord>& runs);
// An array of the runs, each with its measurements, faults, limits text and calibration.
std::string runs_json(const std::vector<RunRecord>& runs);

} // namespace mictool::station
