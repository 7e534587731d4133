// What the board-less programs share on their command lines: the microphone (tone, level, noise,
// WAV file or PDM capture to replay), when the board powers off, a stalled bit clock, and where
// the console goes.
#pragma once

#include "host_console.h"
#include "microphone/microphone.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace sim::cli {

struct RunOptions {
    micboard::mic::MicrophoneSettings microphone;
    uint64_t blocks = 0;      // power off after this many block dumps; 0: never
    bool stall_clock = false; // the bit clock never runs: every capture times out
    bool serial_pty = false;
    bool realtime = false;
};

// Adds --tone, --level (default -26 dBFS), --noise, --wav, --mic-response, --invert, --pdm,
// --blocks, --stall-clock,
// --calibrator-switch, --stimulus-switch, --seed, --serial-pty and --realtime.
void add_run_options(CLI::App& app, RunOptions& options);

// Adds --version and parses the command line; returns the exit code to leave with (help or
// version, or a one-line usage error on standard error), or nothing to go on. Also makes a closed
// pipe on standard output a write error like any other.
std::optional<int> parse(CLI::App& app, int argc, char** argv);

// The microphone the options describe; on failure a one-line error on standard error and the
// exit code in `exit_code`.
std::unique_ptr<micboard::mic::PdmSource>
open_microphone(const RunOptions& options, const std::string& program, int& exit_code);

// Where the console's bytes go: standard output, or a new pseudo-terminal whose path is announced
// on standard error.
class ConsoleOutput {
  public:
    // Throws std::runtime_error when a pseudo-terminal cannot be had.
    ConsoleOutput(const RunOptions& options, const std::string& program);

    ConsoleSink& sink() { return *console_; }
    // Flushes and, for a pseudo-terminal, waits for the reader to take every byte; tells on
    // standard error how many bytes a live line lost.
    void finish();

  private:
    std::string program_;
    std::optional<host::PseudoTerminal> pty_;
    std::optional<host::FdConsole> console_;
};

} // namespace sim::cli
