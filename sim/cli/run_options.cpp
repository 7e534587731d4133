#include "run_options.h"

#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace sim::cli {

void add_run_options(CLI::App& app, RunOptions& o) {
    o.microphone.level_dbfs = -26.0;
    app.add_option("--tone", o.microphone.tones_hz, "test tone(s) in Hz, e.g. 1000 or 440,1000")
        ->delimiter(',');
    app.add_option("--level", o.microphone.level_dbfs, "level of each tone in dBFS")
        ->capture_default_str();
    app.add_option("--noise", o.microphone.noise_dbfs,
                   "white noise over the PDM band, RMS in dBFS (about 18 dB less in the PCM band)");
    app.add_option("--wav", o.microphone.wav, "a sound file the microphone hears")
        ->check(CLI::ExistingFile);
    app.add_option("--pdm", o.microphone.pdm,
                   "replay a PDM capture file (little-endian 16-bit words) instead")
        ->check(CLI::ExistingFile);
    app.add_option("--blocks", o.blocks, "power off after N block dumps (0: run forever)");
    app.add_flag("--stall-clock", o.stall_clock,
                 "the microphone's bit clock never runs: every capture times out");
    app.add_option("--seed", o.microphone.seed, "seed of the noise")->capture_default_str();
    app.add_flag("--serial-pty", o.serial_pty,
                 "send the console to a new pseudo-terminal (its path goes to standard error)");
    app.add_flag("--realtime", o.realtime,
                 "pace the console at the board's real byte rate; with --serial-pty the line "
                 "loses what its reader does not take in time, as a live line does");
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << e.what() << "\n";
        return kExitUsage;
    }
    return std::nullopt;
}

std::unique_ptr<micboard::mic::PdmSource>
open_microphone(const RunOptions& options, const std::string& program, int& exit_code) {
    try {
        return micboard::mic::make_microphone(options.microphone);
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\n";
        exit_code = kExitUsage;
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        exit_code = kExitNoInput;
    }
    return nullptr;
}

ConsoleOutput::ConsoleOutput(const RunOptions& options, const std::string& program)
    : program_(program) {
    if (options.serial_pty) {
        pty_.emplace();
        std::cerr << program << ": console on " << pty_->slave_path() << std::endl;
    }
    // A pseudo-terminal in real time is a live line: it drops what its reader does not take.
    const bool lossy = pty_ && options.realtime;
    console_.emplace(pty_ ? pty_->master_fd() : STDOUT_FILENO, options.realtime, lossy);
}

void ConsoleOutput::finish() {
    console_->flush();
    if (pty_) {
        pty_->drain();
    }
    if (console_->lost_bytes() > 0) {
        std::cerr << program_ << ": " << console_->lost_bytes()
                  << " bytes lost: the reader did not take them in time" << std::endl;
    }
}

} // namespace sim::cli
