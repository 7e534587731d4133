// The command line: subcommands capture, monitor, analyze and plot.
#pragma once

#include "tool_error.h"

#include <string>
#include <variant>
#include <vector>

#include "analysis.h"
#include "reports.h"
#include "session.h"

namespace mictool {

enum class Command { capture, monitor, analyze, plot };
enum class PlotKind { spectrum, waveform, spectrogram };

struct Options {
    Command command = Command::analyze;
    SourceOptions source;           // capture, monitor: --port or --input and when to stop
    std::vector<std::string> files; // analyze, plot
    AnalysisSettings analysis;
    Format format = Format::text;
    std::string raw; // --raw: every byte as received
    std::string out; // capture --out: accepted blocks; plot --out: the picture
    std::string csv;
    std::string wav;
    Limits limits;
    bool text_plot = false; // monitor --plot
    PlotKind kind = PlotKind::spectrum;
};

using host_tools::EarlyExit;

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv);

// "LO:HI" in Hz, inside 0 to half the PCM rate; false when it is not.
bool parse_band(const std::string& text, Band& band);

} // namespace mictool
