// micboard-emu: the firmware image, unmodified, on an emulated STM32WB55 and microphone. The
// console's bytes go to standard output (or a pseudo-terminal) exactly as the board sends them;
// diagnostics, and with --report what the board saw, to standard error.
#include "board.h"
#include "board_harness.h"
#include "chip.h"
#include "command_line.h"
#include "distinct_files.h"
#include "elf_image.h"
#include "exit_status.h"
#include "exiting_output_stream.h"
#include "gdb_server.h"
#include "numbers.h"
#include "progress_line.h"
#include "register_trace.h"
#include "report.h"
#include "run_control.h"
#include "run_options.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace {

// Board time is counted in picoseconds in 64 bits (about 213 days); a stall limit far below that
// keeps its conversion exact.
constexpr double kMaxStallSeconds = 1e6;

// The options of this program alone; those in sim::cli::RunOptions are added and parsed beside
// them. An empty string or an empty optional means that the option was not given.
struct EmuOptions {
    std::string elf_path;
    bool report = false;
    bool no_hse = false;
    bool no_fast_forward = false;
    double stall_seconds = 10;
    std::string inject_fault;
    // Optional because 0 is itself a valid request, for any free port.
    std::optional<uint16_t> gdb_port;
    std::vector<std::string> trace;
    std::string trace_file;
    std::string itm_file;
};

// The parser keeps references to the fields of o and fills them during the parse, so o must
// outlive it. An option that is not given leaves the struct's default in place.
void add_emu_options(CLI::App& app, EmuOptions& o) {
    app.add_option("elf", o.elf_path, "the firmware image (build/firmware/micboard.elf)")
        ->required();
    app.add_flag("--report", o.report,
                 "after the run, tell on standard error what the emulated board saw: clocks, "
                 "rates, pins, the guest instructions of each phase of a block, and the speed");
    app.add_flag("--no-hse", o.no_hse, "the board has no 32 MHz crystal: HSE never becomes ready");
    app.add_option("--inject-fault", o.inject_fault,
                   "a bus error for the guest on its first access to this address (hex)");
    app.add_flag("--no-fast-forward", o.no_fast_forward,
                 "run polling loops instruction by instruction rather than skip them in time");
    app.add_option("--stall-limit", o.stall_seconds,
                   "seconds of board time without a console byte after which the run has "
                   "stalled (exit 70); 0: never")
        ->capture_default_str()
        ->transform(host_tools::in_range(0.0, kMaxStallSeconds));
    app.add_option("--gdb", o.gdb_port,
                   "serve the GDB remote protocol on this port of 127.0.0.1 (0: any free port, "
                   "announced on standard error), stopped at reset");
    // The delimiter lets one --trace carry several names separated by commas, each becoming its
    // own element of the vector.
    app.add_option("--trace", o.trace,
                   "log every access to these peripherals (" + emu::traceable_blocks() + ")")
        ->delimiter(',');
    app.add_option("--trace-file", o.trace_file,
                   "write the --trace log here, not to standard error; the file is replaced "
                   "when the run ends");
    app.add_option("--itm", o.itm_file,
                   "write what the guest sends to the ITM's stimulus port 0 here, not to standard "
                   "error; the file is replaced when the run ends");
}

// Gives nothing for text that is not entirely a hex number of at most 32 bits; a leading 0x is
// accepted.
std::optional<uint32_t> hex_address(const std::string& text) {
    try {
        size_t used = 0;
        const unsigned long address = std::stoul(text, &used, 16);
        // stoul stops quietly at the first character it cannot use: for "4800zz" used is 4 and the
        // size 6, so the text is refused. The second test matters where unsigned long has 64 bits
        // and 100000000 would parse.
        if (used == text.size() && address <= 0xFFFFFFFFul) {
            return static_cast<uint32_t>(address);
        }
    } catch (const std::logic_error&) {
    }
    // Both of stoul's exceptions, for no digits and for a number out of range, are logic errors
    // and end up here too.
    return std::nullopt;
}

// While a long run goes on, standard error (a terminal) shows how far the board has got.
class Progress {
  public:
    // Only references are kept, so the chip and the harness must outlive this object.
    Progress(const emu::Chip& chip, const emu::BoardHarness& harness)
        : chip_(chip), harness_(harness), line_(std::chrono::seconds(1)) {}
    // Called at each poll of the run, so it returns before formatting anything unless a new line
    // is due.
    void tick() {
        if (!line_.due()) {
            return;
        }
        char text[96];
        std::snprintf(text, sizeof text, "micboard-emu: %.1f s of board time, %llu captures begun",
                      double(chip_.now()) / double(emu::kPicosPerSecond),
                      static_cast<unsigned long long>(harness_.captures_started()));
        line_.draw(text);
    }

  private:
    const emu::Chip& chip_;
    const emu::BoardHarness& harness_;
    host_tools::ProgressLine line_;
};

// The run's output files (--trace-file, --itm), refused when one names an input or both name one
// file; each left empty when its option is not given. Throws ToolError.
void open_output_files(const EmuOptions& o, const sim::cli::RunOptions& run,
                       const std::string& program,
                       std::optional<host_tools::ExitingOutputStream>& trace_file,
                       std::optional<host_tools::ExitingOutputStream>& itm_file) {
    const auto& mic = run.microphone;
    // The check precedes both openings, so a refused combination opens neither file. Options that
    // were not given take part as empty strings.
    host_tools::require_distinct_files({{"--trace-file", o.trace_file}, {"--itm", o.itm_file}},
                                       {{"ELF", o.elf_path},
                                        {"--wav", mic.wav ? mic.wav->string() : ""},
                                        {"--pdm", mic.pdm ? mic.pdm->string() : ""}});
    if (!o.trace_file.empty()) {
        trace_file.emplace(o.trace_file, program);
    }
    if (!o.itm_file.empty()) {
        itm_file.emplace(o.itm_file, program);
    }
}

} // namespace

// Everything that can be refused is checked before the board exists: options, ELF image, output
// files, then the microphone. Each failure returns its own exit code.
int main(int argc, char** argv) {
    const std::string program = "micboard-emu";
    CLI::App app{"micboard-emu: runs the firmware image on an emulated STM32WB55 with the board's "
                 "microphone.\nThe console's bytes go to standard output; diagnostics to "
                 "standard error.",
                 program};
    sim::cli::RunOptions options;
    EmuOptions emu_options;
    add_emu_options(app, emu_options);
    sim::cli::add_run_options(app, options);
    if (const auto exit_code = sim::cli::parse(app, argc, argv)) {
        return *exit_code;
    }

    emu::ChipOptions chip_options;
    chip_options.hse_fitted = !emu_options.no_hse;
    chip_options.stall_clock = options.stall_clock;
    chip_options.fast_forward = !emu_options.no_fast_forward;
    if (!emu_options.inject_fault.empty()) {
        chip_options.inject_fault = hex_address(emu_options.inject_fault);
        // An empty inject_fault also means that no fault is wanted, so bad text has to end the
        // program here; otherwise the run would go on without the fault that was asked for.
        if (!chip_options.inject_fault) {
            std::cerr << program
                      << ": --inject-fault: not a 32-bit hex address: " << emu_options.inject_fault
                      << "\n";
            return host_tools::kExitUsage;
        }
    }
    // Names are checked before any file is opened, so a misspelt one costs nothing but the
    // message.
    for (const std::string& name : emu_options.trace) {
        if (!emu::traceable(name)) {
            std::cerr << program << ": --trace: no peripheral " << name << " (one of "
                      << emu::traceable_blocks() << ")\n";
            return host_tools::kExitUsage;
        }
    }

    // An optional, so that the image can be loaded inside the try block and used after it.
    std::optional<emu::ElfImage> image;
    try {
        image = emu::ElfImage::load(emu_options.elf_path);
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return host_tools::kExitNoInput;
    }
    // Declared outside the try block below so that the streams outlive the chip, whose options
    // point at the ITM stream, and the trace.
    std::optional<host_tools::ExitingOutputStream> trace_file, itm_file;
    try {
        open_output_files(emu_options, options, program, trace_file, itm_file);
    } catch (const host_tools::ToolError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return e.code();
    }
    int exit_code = 0;
    // On failure the result is empty and exit_code holds what to return.
    const auto microphone = sim::cli::open_microphone(options, program, exit_code);
    if (!microphone) {
        return exit_code;
    }
    try {
        // The console comes first because the chip is built with its sink; being destroyed in
        // reverse order, the chip goes before it.
        sim::cli::ConsoleOutput console(options, program);
        if (itm_file) {
            // Has to be set before the next statement, which hands the options to the chip.
            chip_options.itm_out = &*itm_file;
        }
        emu::Chip chip(*image, *microphone, console.sink(), chip_options);
        const emu::BoardHarness harness(
            chip, {.blocks = options.blocks, .words_per_block = board::pdm_words_per_block});
        std::optional<emu::RegisterTrace> trace;
        if (!emu_options.trace.empty()) {
            // The log goes to standard error unless --trace-file named a file.
            trace.emplace(trace_file ? *trace_file : std::cerr, *image, emu_options.trace);
            chip.set_trace(&*trace);
        }
        // The default of 10 s becomes 1e13 ps and the largest accepted limit 1e18 ps, which still
        // fits in 64 bits. A limit of 0 stays 0, which turns the stall check off.
        emu::RunControl run(chip, {.stall_limit = static_cast<emu::Picos>(
                                       emu_options.stall_seconds * double(emu::kPicosPerSecond))});
        // Both clocks start after the set-up, so loading the image and opening the microphone are
        // not counted. With --gdb the wall time includes the wait for a debugger.
        const auto started = std::chrono::steady_clock::now();
        const std::clock_t cpu_started = std::clock();
        emu::RunEnd end;
        if (emu_options.gdb_port) {
            emu::GdbServer server(run, *emu_options.gdb_port);
            // The port comes from the server, not from the option, since 0 lets the system choose
            // one. It is announced before serve, which holds the board at reset until a debugger
            // connects to that port.
            std::cerr << program << ": GDB server on 127.0.0.1:" << server.port() << std::endl;
            end = server.serve();
        } else {
            // The callback refers to progress, which lives only in this block, so the run has to
            // take place inside it. A --gdb run shows no progress line.
            Progress progress(chip, harness);
            run.on_poll = [&progress] { progress.tick(); };
            end = run.run();
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
        // Wall time and processor time are kept apart: a run that mostly waits has a large first
        // figure and a small second one.
        const emu::RunTime took{wall.count(),
                                double(std::clock() - cpu_started) / double(CLOCKS_PER_SEC)};
        console.finish();
        // Both files are committed before the kind of ending is looked at. An exception thrown by
        // the run itself skips these commits.
        if (trace_file) {
            trace_file->commit(); // a run that faulted or stalled keeps its trace too
        }
        if (itm_file) {
            itm_file->commit();
        }
        if (end == emu::RunEnd::fault) {
            std::cerr << program << ": guest fault: " << chip.fault_message() << "\n";
        } else if (end == emu::RunEnd::stall) {
            std::cerr << program << ": the run stalled: " << run.stop_message() << "\n";
        }
        // Without this message, a run that never touched the address would look as if the guest
        // had survived the fault. The exit code is not affected.
        if (chip_options.inject_fault && !chip.fault_injected()) {
            std::cerr << program << ": --inject-fault: the run never accessed "
                      << emu::hex32(*chip_options.inject_fault) << "\n";
        }
        if (emu_options.report) {
            emu::write_report(std::cerr, chip, harness, took);
        }
        // Only a power-off counts as success; a fault, a stall or another ending gives the
        // software error code, even where no message was printed.
        return end == emu::RunEnd::power_off ? host_tools::kExitOk : host_tools::kExitSoftware;
    } catch (const host_tools::ToolError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return e.code();
    } catch (const std::runtime_error& e) {
        // Among others, a GDB server that cannot listen on its port ends here, as its constructor
        // throws std::runtime_error.
        std::cerr << program << ": " << e.what() << "\n";
        return host_tools::kExitOsError;
    }
}
