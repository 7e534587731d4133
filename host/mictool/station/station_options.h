// The station's subcommands on mictool's command line: test, calibrate and results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge_study.h"
#include "raw_capture.h"
#include "results_db.h"
#include "session.h"

namespace CLI {
class App;
}

namespace mictool::station {

enum class ExportFormat { text, csv, json };

struct StationOptions {
    // test
    std::string device;
    std::string limits;
    std::string database = kDefaultDatabase;
    std::string spool; // runs the store could not take; "" for the store's default
    bool sync = false; // results --sync
    std::string station;
    std::string operator_name;
    std::string tone_input;
    std::string idle_input;
    std::string response_input; // the response and polarity phases
    bool no_prompt = false;
    bool json = false; // the result as JSON on standard output
    KeepRaw keep_raw = KeepRaw::failed;
    // calibrate
    double reference_spl = 94.0;
    std::string calibrator_id;
    double calibrator_uncertainty_db = 0;        // stated, expanded (k = 2)
    double calibrator_hz = 1000;                 // the calibrator's stated frequency
    std::optional<double> reference_sensitivity; // dBFS/Pa: a reference microphone instead
    std::string check;                           // calibrate --check: the calibration to check
    unsigned calibrate_blocks = 20; // becomes the source's max_blocks, for calibrate alone
    // results
    RunFilter filter;
    ExportFormat export_format = ExportFormat::text;
    std::optional<unsigned> last; // list only the latest N runs
    bool yield = false;
    std::string chart;            // a quantity's control chart
    std::optional<Appraiser> grr; // a gauge R&R study, appraisers told apart by this
    std::string plots;            // a directory for the yield's or the chart's pictures
    std::vector<std::int64_t> confirm_suspect; // runs whose suspect mark is confirmed
    // db init
    std::string station_role = "micboard_station";
};

// Where a subcommand reads the board: --port or --input, with --timeout.
void add_station_source(CLI::App& sub, SourceOptions& source);

CLI::App* add_test_command(CLI::App& app, StationOptions& s, SourceOptions& source,
                           std::string& calibration);
CLI::App* add_station_command(CLI::App& app, StationOptions& s, SourceOptions& source,
                              std::string& calibration);
CLI::App* add_calibrate_command(CLI::App& app, StationOptions& s, SourceOptions& source,
                                std::string& out);
CLI::App* add_results_command(CLI::App& app, StationOptions& s, std::string& out);
// mictool db init; returns the init subcommand.
CLI::App* add_db_command(CLI::App& app, StationOptions& s);

// Checks what CLI11 cannot; the usage problem, if any.
std::optional<std::string> finish_test(const StationOptions& s, const SourceOptions& source);
std::optional<std::string> finish_station(const StationOptions& s, const SourceOptions& source);
std::optional<std::string> finish_calibrate(const StationOptions& s, SourceOptions& source,
                                            const std::string& out);
std::optional<std::string> finish_results(const StationOptions& s);

} // namespace mictool::station
