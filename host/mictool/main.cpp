// mictool: reads the microphone test board's block dump (serial port, log or pipe), checks every
// block, measures the microphone and draws pictures.
#include <cstdio>
#include <exception>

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

int run(const Options& options) {
    require_distinct_files(options);
    switch (options.command) {
    case Command::capture:
        return run_capture(options);
    case Command::monitor:
        return run_monitor(options);
    case Command::serve:
        return run_serve(options);
    case Command::analyze:
        return run_analyze(options);
    case Command::plot:
        return run_plot(options);
    case Command::ports:
        return run_ports(options);
    case Command::test:
        return station::run_test(options);
    case Command::station:
        return station::run_station(options);
    case Command::calibrate:
        return station::run_calibrate(options);
    case Command::results:
        return station::run_results(options);
    case Command::db_init:
        return station::run_db_init(options);
    case Command::response:
        return response::run_response(options.response);
    case Command::stimulus:
        return response::run_stimulus(options.response);
    }
    return host_tools::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    host_tools::treat_closed_pipe_as_write_error();
    auto parsed = parse_command_line(argc, argv);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        return host_tools::end_early(*early, "mictool");
    }
    const Options& options = std::get<Options>(parsed);
    try {
        return host_tools::finish_standard_output("mictool", run(options));
    } catch (const host_tools::ToolError& e) {
        fmt::print(stderr, "mictool: {}\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        fmt::print(stderr, "mictool: internal error: {}\n", e.what());
        return host_tools::kExitSoftware;
    }
}
