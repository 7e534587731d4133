// The station's subcommands on mictool's command line, each with its own options: test,
// station, calibrate, results and db init.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge_study.h"
#include "raw_capture.h"
#include "results_db.h"
#include "serve/page_options.h"
#include "session.h"

namespace CLI {
class App;
}

namespace mictool::station {

enum class ExportFormat { text, csv, json };

// What a test run takes, from test's or station's command line.
struct StationOptions {
    std::string device;
    std::string limits;
    std::string database = kDefaultDatabase;
    std::string spool; // runs the store could not take; "" for the store's default
    std::string station;
    std::string operator_name;
    std::string tone_input;
    std::string idle_input;
    std::string response_input; // the response and polarity phases
    bool no_prompt = false;
    bool json = false; // the result as JSON on standard output
    KeepRaw keep_raw = KeepRaw::failed;
};

// mictool test: one device.
struct TestOptions {
    StationOptions station;
    SourceOptions source;
    std::string calibration; // levels also in dB SPL
};

// mictool station: device after device, at the terminal or at a browser.
struct LineOptions : TestOptions {
    bool serve = false; // --serve: the operator at a browser
    serve::PageOptions page;
};

struct CalibrateOptions {
    SourceOptions source; // its max_blocks is `blocks`
    std::string out;
    double reference_spl = 94.0;
    std::optional<double> reference_sensitivity; // dBFS/Pa: a reference microphone instead
    double calibrator_hz = 1000;                 // the calibrator's stated frequency
    std::string calibrator_id;
    double calibrator_uncertainty_db = 0; // stated, expanded (k = 2)
    std::string station;
    std::string operator_name;
    std::string check;  // --check: the calibration to check
    std::string limits; // --check: its calibration_max_drift
    std::string database = kDefaultDatabase;
    unsigned blocks = 20;
};

struct ResultsOptions {
    std::string database = kDefaultDatabase;
    std::string spool;
    bool sync = false;
    RunFilter filter;
    ExportFormat export_format = ExportFormat::text;
    std::string out;
    std::optional<unsigned> last; // list only the latest N runs
    bool yield = false;
    std::string chart;                         // a quantity's control chart
    std::optional<Appraiser> grr;              // a gauge R&R study, appraisers told apart by this
    bool golden = false;                       // the golden checks instead of the runs
    std::vector<std::int64_t> confirm_suspect; // runs whose suspect mark is confirmed
    std::string by;                            // who confirms
    std::string plots; // a directory for the yield's or the chart's pictures
};

// mictool db init.
struct DbInitOptions {
    std::string database;
    std::string station_role = "micboard_station";
};

CLI::App* add_test_command(CLI::App& app, TestOptions& o);
CLI::App* add_station_command(CLI::App& app, LineOptions& o);
CLI::App* add_calibrate_command(CLI::App& app, CalibrateOptions& o);
CLI::App* add_results_command(CLI::App& app, ResultsOptions& o);
// mictool db init; returns the init subcommand.
CLI::App* add_db_command(CLI::App& app, DbInitOptions& o);

// Checks what CLI11 cannot; the usage problem, if any.
std::optional<std::string> finish_test(const TestOptions& o);
std::optional<std::string> finish_station(const LineOptions& o);
std::optional<std::string> finish_calibrate(CalibrateOptions& o);
std::optional<std::string> finish_results(const ResultsOptions& o);

} // namespace mictool::station
