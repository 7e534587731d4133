// The command line: each subcommand's own options, filled by the subcommand's own part of the
// command line (capture, monitor, serve, analyze, plot and ports here, the test station's in
// station_options.h, response and stimulus in response_options.h).
#pragma once

#include "tool_error.h"

#include <string>
#include <variant>
#include <vector>

#include "block_analysis.h"
#include "reports.h"
#include "response/response_options.h"
#include "serve/page_options.h"
#include "session.h"
#include "station_options.h"

namespace mictool {

// The tables capture and analyze write as blocks arrive, and analyze's averaged spectrum.
struct TableFiles {
    std::string csv;
    std::string wav;
    bool keep_start_up = false; // --wav: every block's 256 samples as printed
    std::string spectrum_csv;   // analyze: the averaged spectrum
};

struct CaptureOptions {
    SourceOptions source;
    std::string raw; // every byte as received
    std::string out; // the accepted blocks
    TableFiles tables;
    Format format = Format::text;
};

struct MonitorOptions {
    SourceOptions source;
    std::string raw;
    AnalysisSettings analysis;
    Format format = Format::text;
    std::string calibration; // levels also in dB SPL
    bool text_plot = false;  // --plot
    unsigned average = 1;    // --plot: blocks averaged in the picture
    bool peak_hold = false;  // --plot: each bin's highest level so far
};

struct ServeOptions {
    SourceOptions source;
    std::string raw;
    AnalysisSettings analysis;
    std::string calibration;
    serve::PageOptions page;
    bool line = false; // --line: the line's dashboard (/line)
    std::string database = station::kDefaultDatabase;
    std::string spool;
};

struct AnalyzeOptions {
    std::vector<std::string> files;
    unsigned max_blocks = 0; // of each report; 0: all
    bool word_check = true;
    AnalysisSettings analysis;
    Limits limits;
    std::string calibration;
    Format format = Format::text;
    TableFiles tables;
    bool merge = false; // all inputs as one report
};

enum class PlotKind { spectrum, waveform, spectrogram };

struct PlotOptions {
    std::vector<std::string> files;
    PlotKind kind = PlotKind::spectrum;
    std::string out; // the picture
    unsigned max_blocks = 0;
    bool word_check = true;
    AnalysisSettings analysis;
    bool merge = false; // all inputs as one
};

struct PortsOptions {};

// The subcommand the command line chose, with its options.
using Command =
    std::variant<CaptureOptions, MonitorOptions, ServeOptions, AnalyzeOptions, PlotOptions,
                 PortsOptions, station::TestOptions, station::LineOptions,
                 station::CalibrateOptions, station::ResultsOptions, station::DbInitOptions,
                 response::ResponseOptions, response::StimulusOptions>;

using host_tools::EarlyExit;

std::variant<Command, EarlyExit> parse_command_line(int argc, const char* const* argv);

// Throws ToolError (64) when an output option names one of the inputs or another output.
void require_distinct_files(const Command& command);

// "LO:HI" in Hz, inside 0 to half the PCM rate; false when it is not.
bool parse_band(const std::string& text, Band& band);

} // namespace mictool
