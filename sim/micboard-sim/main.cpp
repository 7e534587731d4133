// micboard-sim: the board without the board. Runs the firmware's own code on simulated
// peripherals fed by a simulated microphone; the console's bytes go to standard output (or a
// pseudo-terminal) exactly as the board would send them, and nothing else does.
#include "host_console.h"
#include "microphone/microphone.h"
#include "sim_board.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

extern "C" int micboard_firmware_main(void);

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;
constexpr int kExitOsError = 71;

struct Options {
    micboard::mic::MicrophoneSettings microphone;
    sim::BoardOptions board;
    bool serial_pty = false;
    bool realtime = false;
};

int parse(int argc, char** argv, Options& o) {
    CLI::App app{"micboard-sim: runs the board's firmware on a simulated board and microphone.\n"
                 "The console's bytes go to standard output; diagnostics to standard error."};
    o.microphone.level_dbfs = -26.0;
    app.add_option("--tone", o.microphone.tones_hz, "test tone(s) in Hz, e.g. 1000 or 440,1000")
        ->delimiter(',');
    app.add_option("--level", o.microphone.level_dbfs, "level of each tone in dBFS")
        ->capture_default_str();
    app.add_option("--noise", o.microphone.noise_dbfs, "white-noise floor in dBFS");
    app.add_option("--wav", o.microphone.wav, "a sound file the microphone hears")
        ->check(CLI::ExistingFile);
    app.add_option("--pdm", o.microphone.pdm,
                   "replay a PDM capture file (little-endian 16-bit words) instead")
        ->check(CLI::ExistingFile);
    app.add_option("--blocks", o.board.blocks, "power off after N block dumps (0: run forever)");
    app.add_flag("--stall-clock", o.board.stall_clock,
                 "the microphone's bit clock never runs: every capture times out");
    app.add_option("--seed", o.microphone.seed, "seed of the noise")->capture_default_str();
    app.add_flag("--serial-pty", o.serial_pty,
                 "send the console to a new pseudo-terminal (its path goes to standard error)");
    app.add_flag("--realtime", o.realtime, "pace the console at the board's real byte rate");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "micboard-sim: " << e.what() << "\n";
        return kExitUsage;
    }
    return -1;
}

int run(const Options& o) {
    std::unique_ptr<micboard::mic::PdmSource> microphone;
    try {
        microphone = micboard::mic::make_microphone(o.microphone);
    } catch (const std::invalid_argument& e) {
        std::cerr << "micboard-sim: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::runtime_error& e) {
        std::cerr << "micboard-sim: " << e.what() << "\n";
        return kExitNoInput;
    }

    std::optional<sim::host::PseudoTerminal> pty;
    if (o.serial_pty) {
        try {
            pty.emplace();
        } catch (const std::runtime_error& e) {
            std::cerr << "micboard-sim: " << e.what() << "\n";
            return kExitOsError;
        }
        std::cerr << "micboard-sim: console on " << pty->slave_path() << std::endl;
    }
    sim::host::FdConsole console(pty ? pty->master_fd() : STDOUT_FILENO, o.realtime);
    sim::Board board(*microphone, console, o.board);

    sim::host::route_stdout_through_firmware();
    try {
        micboard_firmware_main();
    } catch (const sim::PowerOff&) {
        sim::host::flush_firmware_stdout();
        console.flush();
    }
    if (pty) {
        pty->drain();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, options); status >= 0) {
        return status;
    }
    return run(options);
}
