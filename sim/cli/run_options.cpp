/*
 * Turns the command line into RunOptions, then into the microphone and the console output of a
 * run. add_run_options() ties the options to fields of the caller's RunOptions, which are filled
 * while parse() runs, so that object must stay in place until then. The two switch flags install
 * signal handlers during parsing; the handlers touch nothing but two file-level atomics, which the
 * microphone settings point to. open_microphone() and ConsoleOutput are to be used after parsing,
 * once the fields hold their final values.
 */
#include "run_options.h"

#include "checked_output.h"
#include "command_line.h"
#include "exit_status.h"
#include "numbers.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

namespace sim::cli {
namespace {

using host_tools::in_range;

// What the options accept: beyond these no run is meaningful.
constexpr double kMinToneHz = 1e-3;
constexpr double kMaxToneHz = 1e9;
constexpr double kMinDbfs = -300;
constexpr double kMaxDbfs = 20;
constexpr std::uint64_t kMaxBlocks = UINT32_MAX;

// The calibrator's switch: SIGUSR1 turns the tones off, the next one on again.
std::atomic<bool> g_tones_off{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes it");

// The load and the store are two steps, yet a second SIGUSR1 cannot come between them on the same
// thread, since a signal is blocked while its handler runs.
extern "C" void toggle_tones(int) {
    g_tones_off.store(!g_tones_off.load());
}

// The generator's start button: SIGUSR2 plays the WAV file from its start.
std::atomic<unsigned> g_wav_starts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler writes it");

// A count, unlike a flag, still shows that a second start came after the first.
extern "C" void start_wav(int) {
    g_wav_starts.fetch_add(1);
}

} // namespace

void add_run_options(CLI::App& app, RunOptions& o) {
    // Set before --level is registered, because capture_default_str() copies the value of that
    // moment into the help text.
    o.microphone.level_dbfs = -26.0;
    host_tools::add_number_list(app, "--tone", o.microphone.tones_hz, kMinToneHz, kMaxToneHz,
                                "test tone(s) in Hz, e.g. 1000 or 440,1000");
    app.add_option("--level", o.microphone.level_dbfs, "level of each tone in dBFS")
        ->transform(in_range(kMinDbfs, kMaxDbfs))
        ->capture_default_str();
    app.add_option("--noise", o.microphone.noise_dbfs,
                   "white noise over the PDM band, RMS in dBFS (about 18 dB less in the PCM band)")
        ->transform(in_range(kMinDbfs, kMaxDbfs));
    app.add_option("--wav", o.microphone.wav, "a sound file the microphone hears");
    app.add_option("--mic-response", o.microphone.response,
                   "the microphone's own response: a text file of \"frequency_hz gain_db\" lines, "
                   "interpolated on log frequency, applied to the tones and the WAV file");
    app.add_flag("--invert", o.microphone.invert,
                 "an inverted microphone: positive pressure gives negative samples");
    app.add_option("--pdm", o.microphone.pdm,
                   "replay a PDM capture file (little-endian 16-bit words) instead");
    app.add_option("--blocks", o.blocks, "power off after N block dumps (0: run forever)")
        ->transform(in_range(std::uint64_t{0}, kMaxBlocks));
    app.add_flag("--stall-clock", o.stall_clock,
                 "the microphone's bit clock never runs: every capture times out");
    app.add_option("--seed", o.microphone.seed, "seed of the noise, 0 to 2^64-1")
        ->transform(in_range(std::uint64_t{0}, UINT64_MAX))
        ->capture_default_str();
    app.add_flag_callback(
        "--calibrator-switch",
        [&o] {
            // Without the flag no handler is installed, and the default action of SIGUSR1 is to
            // end the program.
            struct sigaction action {};
            action.sa_handler = toggle_tones;
            ::sigemptyset(&action.sa_mask);
            // Lets a blocking call that the signal interrupts, such as a write to the console,
            // resume rather than fail with EINTR.
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGUSR1, &action, nullptr);
            o.microphone.tones_off = &g_tones_off;
        },
        "SIGUSR1 switches the tones off, the next one on again, as an operator switches a "
        "calibrator");
    app.add_flag_callback(
        "--stimulus-switch",
        [&o] {
            struct sigaction action {};
            action.sa_handler = start_wav;
            ::sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGUSR2, &action, nullptr);
            o.microphone.wav_starts = &g_wav_starts;
        },
        "the --wav file is silent until SIGUSR2, which plays it from its start (again), as an "
        "operator starts a generator");
    app.add_flag("--serial-pty", o.serial_pty,
                 "send the console to a new pseudo-terminal (its path goes to standard error)");
    app.add_flag("--realtime", o.realtime,
                 "pace the console at the board's real byte rate; with --serial-pty the line "
                 "loses what its reader does not take in time, as a live line does");
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    host_tools::treat_closed_pipe_as_write_error();
    host_tools::add_version_flag(app, app.get_name());
    if (auto early = host_tools::parse_command_line(app, argc, argv, app.get_name())) {
        return host_tools::end_early(*early, app.get_name());
    }
    return std::nullopt;
}

// exit_code is written on failure alone: settings rejected as std::invalid_argument give the usage
// code, a std::runtime_error gives the no-input code, and other exceptions pass to the caller.
std::unique_ptr<micboard::mic::PdmSource>
open_microphone(const RunOptions& options, const std::string& program, int& exit_code) {
    try {
        return micboard::mic::make_microphone(options.microphone);
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\n";
        exit_code = host_tools::kExitUsage;
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        exit_code = host_tools::kExitNoInput;
    }
    return nullptr;
}

// The pseudo-terminal must exist before the console, which takes its descriptor and path; the
// members are destroyed in reverse, so the console's last flush still finds the descriptor open.
ConsoleOutput::ConsoleOutput(const RunOptions& options, const std::string& program)
    : program_(program) {
    if (options.serial_pty) {
        pty_.emplace();
        std::cerr << program << ": console on " << pty_->slave_path() << std::endl;
    }
    // A pseudo-terminal in real time is a live line: it drops what its reader does not take.
    const bool lossy = pty_ && options.realtime;
    // With --realtime alone, standard output is paced but nothing is dropped.
    console_.emplace(pty_ ? pty_->master_fd() : STDOUT_FILENO,
                     pty_ ? pty_->slave_path() : "standard output", program, options.realtime,
                     lossy);
}

// The lost count is read last because flush() itself can lose bytes on a live line. drain() gives
// up after about five seconds (500 polls of 10 ms), so a reader that never comes cannot hold up
// the exit for ever.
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
