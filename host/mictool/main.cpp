// mictool: reads the microphone test board's block dump (serial port, log or pipe), checks every
// block, measures the microphone and draws pictures.
#include <csignal>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "commands.h"
#include "exit_codes.h"
#include "station_commands.h"

using namespace mictool;

int main(int argc, char** argv) {
    // A reader that goes away (mictool ... | head) shows as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = parse_command_line(argc, argv);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        if (early->code == kExitOk) {
            fmt::print("{}", early->text);
            return std::fflush(stdout) == 0 ? kExitOk : kExitCannotWrite;
        }
        fmt::print(stderr, "mictool: {}\n", early->text);
        return early->code;
    }
    const Options& options = std::get<Options>(parsed);
    try {
        switch (options.command) {
        case Command::capture:
            return run_capture(options);
        case Command::monitor:
            return run_monitor(options);
        case Command::analyze:
            return run_analyze(options);
        case Command::plot:
            return run_plot(options);
        case Command::ports:
            return run_ports(options);
        case Command::test:
            return station::run_test(options);
        case Command::calibrate:
            return station::run_calibrate(options);
        case Command::results:
            return station::run_results(options);
        }
    } catch (const ToolError& e) {
        fmt::print(stderr, "mictool: {}\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        fmt::print(stderr, "mictool: internal error: {}\n", e.what());
        return 70; // EX_SOFTWARE
    }
    return kExitUsage;
}
