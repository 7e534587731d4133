// What capture and analyze export as blocks arrive (--csv, --wav) and after the analysis
// (--spectrum-csv), all opened before any input is read.
#pragma once

#include <optional>
#include <vector>

#include "file_writers.h"
#include "options.h"

namespace mictool {

class Exports {
  public:
    // Opens the tables asked for; the WAV file leaves out `skip` start-up samples of a block.
    Exports(const TableFiles& tables, unsigned skip);
    void add(const Block& block);
    // Writes what is still open; the spectrum CSV has a column per report.
    void close(const std::vector<AnalysisReport>& reports = {});

  private:
    std::optional<CsvWriter> csv_;
    std::optional<WavWriter> wav_;
    std::string spectrum_csv_;
};

} // namespace mictool
