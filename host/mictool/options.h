// The command line: subcommands capture, monitor, serve, analyze, plot, ports, and the test
// station's test, station, calibrate and results.
#pragma once

#include "tool_error.h"

#include <string>
#include <variant>
#include <vector>

#include "block_analysis.h"
#include "reports.h"
#include "response/response_options.h"
#include "session.h"
#include "station_options.h"

namespace CLI {
class App;
}

namespace mictool {

enum class Command {
    capture,
    monitor,
    serve,
    analyze,
    plot,
    ports,
    test,
    station,
    calibrate,
    results,
    db_init,
    response,
    stimulus
};
enum class PlotKind { spectrum, waveform, spectrogram };

struct Options {
    Command command = Command::analyze;
    SourceOptions source;           // capture, monitor, serve: --port or --input and when to stop
    std::vector<std::string> files; // analyze, plot
    AnalysisSettings analysis;
    Format format = Format::text;
    std::string raw; // --raw: every byte as received
    std::string out; // capture --out: accepted blocks; plot --out: the picture
    std::string csv;
    std::string wav;
    std::string spectrum_csv;   // analyze: the averaged spectrum
    bool keep_start_up = false; // --wav: every block's 256 samples as printed
    bool merge = false;         // analyze, plot: all inputs as one
    Limits limits;
    bool text_plot = false;                // monitor --plot
    std::string listen = "127.0.0.1:8080"; // serve --listen HOST:PORT
    std::string token_file;                // serve --token-file: the token that changes need
    bool station_page = false;             // station --serve: the operator at a browser
    bool line = false;                     // serve --line: the line's dashboard (/line)
    unsigned average = 1;                  // monitor --plot: blocks averaged in the picture
    bool peak_hold = false;                // monitor --plot: each bin's highest level so far
    PlotKind kind = PlotKind::spectrum;
    std::string calibration; // --calibration: levels also in dB SPL
    station::StationOptions station;
    response::ResponseOptions response;
};

using host_tools::EarlyExit;

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv);

// Throws ToolError (64) when an output option names one of the inputs or another output.
void require_distinct_files(const Options& o);

// --port DEV or --input FILE, for the subcommands that read the board.
void add_port_or_input(CLI::App& sub, SourceOptions& source);
// --timeout: how long a source may stay silent before the reading stops.
void add_timeout(CLI::App& sub, SourceOptions& source);

// "LO:HI" in Hz, inside 0 to half the PCM rate; false when it is not.
bool parse_band(const std::string& text, Band& band);

} // namespace mictool
