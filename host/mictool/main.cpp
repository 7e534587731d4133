// mictool: reads the microphone test board's block dump (serial port, log or pipe), checks every
// block, measures the microphone and draws pictures.
#include <cstdio>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "checked_output.h"
#include "command_line.h"
#include "commands.h"
#include "exit_status.h"
#include "response/response_options.h"
#include "station_commands.h"
#include "tool_error.h"

using namespace mictool;

namespace {

// The chosen subcommand's run.
struct Run {
    // One overload per subcommand, chosen by the type of its options. std::visit needs a match for
    // each alternative of Command, so a new options type without an overload here does not
    // compile.
    int operator()(const CaptureOptions& o) const { return run_capture(o); }
    int operator()(const MonitorOptions& o) const { return run_monitor(o); }
    int operator()(const ServeOptions& o) const { return run_serve(o); }
    int operator()(const AnalyzeOptions& o) const { return run_analyze(o); }
    int operator()(const PlotOptions& o) const { return run_plot(o); }
    int operator()(const PortsOptions& o) const { return run_ports(o); }
    int operator()(const station::TestOptions& o) const { return station::run_test(o); }
    int operator()(const station::LineOptions& o) const { return station::run_station(o); }
    int operator()(const station::CalibrateOptions& o) const { return station::run_calibrate(o); }
    int operator()(const station::ResultsOptions& o) const { return station::run_results(o); }
    int operator()(const station::DbInitOptions& o) const { return station::run_db_init(o); }
    int operator()(const response::ResponseOptions& o) const { return response::run_response(o); }
    int operator()(const response::StimulusOptions& o) const { return response::run_stimulus(o); }
};

// The check on the file names comes before the dispatch, so it is done before any subcommand opens
// or replaces a file.
int run(const Command& command) {
    require_distinct_files(command);
    return std::visit(Run{}, command);
}

} // namespace

int main(int argc, char** argv) {
    // Set up before the command line is parsed, so that it already holds for whatever is printed
    // from then on.
    host_tools::treat_closed_pipe_as_write_error();
    auto parsed = parse_command_line(argc, argv);
    // Parsing yields either an early exit, handled here without running a subcommand, or a
    // Command, so the std::get below cannot throw.
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        return host_tools::end_early(*early, "mictool");
    }
    const Command& command = std::get<Command>(parsed);
    try {
        // The subcommand finishes first and its exit code is handed on. Both calls stand inside
        // the try, so an exception from either is reported below.
        return host_tools::finish_standard_output("mictool", run(command));
    } catch (const host_tools::ToolError& e) {
        // A ToolError carries the exit code chosen where the failure was found; other standard
        // exceptions are reported as internal errors with kExitSoftware.
        fmt::print(stderr, "mictool: {}\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        fmt::print(stderr, "mictool: internal error: {}\n", e.what());
        return host_tools::kExitSoftware;
    }
}
