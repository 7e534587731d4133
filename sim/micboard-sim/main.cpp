// micboard-sim: the board without the board. Runs the firmware's own code on simulated
// peripherals fed by a simulated microphone; the console's bytes go to standard output (or a
// pseudo-terminal) exactly as the board would send them, and nothing else does.
#include "exit_status.h"
#include "firmware_stdout.h"
#include "run_options.h"
#include "sim_board.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>

extern "C" int micboard_firmware_main(void);

int main(int argc, char** argv) {
    const std::string program = "micboard-sim";
    CLI::App app{"micboard-sim: runs the board's firmware on a simulated board and microphone.\n"
                 "The console's bytes go to standard output; diagnostics to standard error.",
                 program};
    sim::cli::RunOptions options;
    sim::cli::add_run_options(app, options);
    if (const auto exit_code = sim::cli::parse(app, argc, argv)) {
        return *exit_code;
    }

    int exit_code = 0;
    const auto microphone = sim::cli::open_microphone(options, program, exit_code);
    if (!microphone) {
        return exit_code;
    }
    try {
        sim::cli::ConsoleOutput console(options, program);
        sim::Board board(*microphone, console.sink(),
                         {.stall_clock = options.stall_clock, .blocks = options.blocks});
        sim::host::route_stdout_through_firmware();
        try {
            micboard_firmware_main();
        } catch (const sim::PowerOff&) {
            sim::host::flush_firmware_stdout();
        }
        console.finish();
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return host_tools::kExitOsError;
    }
    return 0;
}
