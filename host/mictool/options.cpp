/*
 * Turns the command line into the options struct of one subcommand, or into an EarlyExit.
 * parse_command_line registers the subcommands with their options bound to local structs, parses,
 * runs the chosen subcommand's finish step and moves its struct into the Command it returns.
 * Settings that need work after parsing, such as the band, weighting and format, wait as text in
 * one Flags object for the finish functions to read. Those functions return a problem as text, or
 * nothing, and parse_command_line makes the usage error from it. The structs are written through
 * references, so they must exist before registration and stay in place until the move.
 */
#include "options.h"

#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "command_line.h"
#include "exit_status.h"
#include "numbers.h"
#include "serve/web_server.h"
#include "source_flags.h"
#include "tool_error.h"

#include <utility>

namespace mictool {
namespace {

// "mictool" and the subcommand the command line names, for the help a usage error points at.
// "mictool SUBCOMMAND" when the command line names one of the app's subcommands first, so that a
// usage error points at that subcommand's --help.
std::string program_name(const CLI::App& app, int argc, const char* const* argv) {
    // Only the first argument is compared: "mictool serve --bad" gives "mictool serve", while
    // "mictool --bad serve" gives plain "mictool". The filter that accepts everything matters,
    // because without one CLI11 returns just the subcommands already parsed, and this runs before
    // parsing.
    if (argc > 1) {
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() == argv[1]) {
                return "mictool " + sub->get_name();
            }
        }
    }
    return "mictool";
}

using host_tools::in_range;

// Beyond these no setting is meaningful.
constexpr double kMaxSeconds = 1e9;
constexpr double kMaxDb = 1000;
constexpr double kMaxPercent = 1000;
// Only bounds the numbers parse_band reads; the limit that counts there is half the PCM rate.
constexpr double kMaxHz = 1e9;

// Raw values bound by several subcommands at once. Sharing one object works because a command line
// chooses a single subcommand, so the others leave these at their defaults.
struct Flags {
    std::optional<std::string> band; // given, even empty, or not
    std::string weighting = "Z";
    std::string format = "text";
    std::string kind = "spectrum";
    // NAN stands for "not given" here and in max_thd, since 0 is a limit a user can ask for.
    double min_snr = NAN;
    double max_thd = NAN;
};

// The {false} after the name makes CLI11 store false when the flag is given, so word_check has to
// start as true for the check to be on by default.
void add_checks(CLI::App& sub, bool& word_check) {
    sub.add_flag("--no-word-check{false}", word_check,
                 "Do not check the words against the PCM (a board built with other converter "
                 "settings)")
        ->group("Input");
}

// Where capture, monitor and serve read the board, when they stop, and the raw log.
void add_source(CLI::App& sub, SourceOptions& source, std::string& raw) {
    add_port_or_input(sub, source);
    sub.add_option("--blocks", source.max_blocks, "Stop after N accepted blocks (0: no limit)")
        ->type_name("N")
        ->transform(in_range(0u, UINT_MAX))
        ->group("Stop");
    sub.add_option("--duration", source.duration, "Stop after S seconds (0: no limit)")
        ->type_name("S")
        ->transform(in_range(0.0, kMaxSeconds))
        ->group("Stop");
    add_timeout(sub, source);
    sub.add_flag("--reconnect", source.reconnect,
                 "When the port goes away (board reset, cable), keep trying to open it again "
                 "until the time-out")
        ->group("Stop");
    sub.add_option("--raw", raw, "Save every byte as received (replay with --input)")
        ->type_name("FILE")
        ->group("Output");
    add_checks(sub, source.word_check);
}

// Skip, idle and board_levels go straight into the settings. Band and weighting go into Flags and
// reach the settings only through band_problem, so a subcommand that calls this needs a finish
// step that runs it.
void add_analysis(CLI::App& sub, AnalysisSettings& analysis, Flags& f) {
    sub.add_option("--band", f.band,
                   "Measurement band in Hz, within 0:3024.19 (default 100:3024.19); noise is "
                   "measured up to 2448.6 Hz at most unless --board-levels")
        ->type_name("LO:HI")
        ->group("Analysis");
    sub.add_option("--weighting", f.weighting, "A (IEC 61672 A-weighting) or Z (none)")
        ->type_name("A|Z")
        ->capture_default_str()
        ->group("Analysis");
    sub.add_option("--skip", analysis.skip,
                   "Start-up samples left out at the start of each block, 0 to 192")
        ->type_name("N")
        ->transform(in_range(0u, kMaxSkip))
        ->capture_default_str()
        ->group("Analysis");
    sub.add_flag("--idle", analysis.idle,
                 "A quiet microphone: measure the band's noise level, expect no tone")
        ->group("Analysis");
    sub.add_flag("--board-levels", analysis.board_levels,
                 "Read the board's PCM as printed, its own response (decimation, DC blocker, "
                 "gain) left in, rather than the microphone's output")
        ->group("Analysis");
}

void add_calibration(CLI::App& sub, std::string& calibration) {
    sub.add_option("--calibration", calibration, "A calibration file: levels also in dB SPL")
        ->type_name("FILE")
        ->group("Analysis");
}

void add_format(CLI::App& sub, Flags& f) {
    sub.add_option("--format", f.format, "Report as text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str()
        ->group("Output");
}

// Leaves out --spectrum-csv, which analyze adds itself; for capture that member stays empty.
void add_tables(CLI::App& sub, TableFiles& tables) {
    sub.add_option("--csv", tables.csv, "One row per sample: block,row,word,sample,spectrum")
        ->type_name("FILE")
        ->group("Output");
    sub.add_option("--wav", tables.wav,
                   "The PCM column as 16-bit WAV at 6048 Hz, blocks one after the other, a cue "
                   "point at each join; each block's start-up samples dropped and its DC and "
                   "settling taken off as the analysis does")
        ->type_name("FILE")
        ->group("Output");
    sub.add_flag("--keep-start-up", tables.keep_start_up,
                 "--wav: every block's 256 samples exactly as printed")
        ->group("Output");
}

// Capture, monitor and serve read one source; serve may show the line's dashboard alone.
std::optional<std::string> source_problem(const SourceOptions& source, bool dashboard_alone = false,
                                          const char* alternative = "") {
    // The two empty() results are equal when both names are missing or both are given, so one
    // comparison refuses both cases. With --port alone it is false == true, and the source passes.
    if (source.port.empty() == source.input.empty() && !dashboard_alone) {
        return fmt::format("give either --port DEV or --input FILE{}", alternative);
    }
    // Checked even for a dashboard on its own, so --line --reconnect without a port is still
    // refused.
    if (source.reconnect && source.port.empty()) {
        return "--reconnect needs --port";
    }
    return std::nullopt;
}

// --band and --weighting into the settings.
std::optional<std::string> band_problem(AnalysisSettings& analysis, const Flags& f) {
    // Without --band the settings keep their default band. An empty --band is different: the
    // optional holds "", which has no colon, so parse_band refuses it instead of falling back to
    // the default.
    if (f.band && !parse_band(*f.band, analysis.band)) {
        return fmt::format("--band '{}': give LO:HI in Hz with 0 <= LO < HI <= {:.2f}", *f.band,
                           kPcmRate / 2);
    }
    // Either case of the letter is taken. Flags starts at "Z", so the weighting is set here even
    // when the option was not given.
    if (f.weighting == "A" || f.weighting == "a") {
        analysis.weighting = Weighting::A;
    } else if (f.weighting == "Z" || f.weighting == "z") {
        analysis.weighting = Weighting::Z;
    } else {
        return fmt::format("--weighting {}: give A or Z", f.weighting);
    }
    return std::nullopt;
}

// The band against the start-up samples left out: something must remain to measure.
std::optional<std::string> bins_problem(const AnalysisSettings& analysis, const Flags& f) {
    // Tested before the skip count is used to work out the bins below.
    if (analysis.skip > kMaxSkip) {
        return fmt::format("--skip {} is more than {}", analysis.skip, kMaxSkip);
    }
    unsigned first = 0;
    unsigned last = 0;
    // Only the yes or no matters here; first and last are filled because measured_bins needs
    // somewhere to put them. The DC region in the message depends on --skip, so the same band can
    // pass with one skip count and fail with another.
    if (!measured_bins(analysis, first, last)) {
        return fmt::format("--band {}: the band must hold a bin above the DC region ({:.0f} Hz)",
                           f.band.value_or("(default)"), lobe_bins(analysis.skip) * kBinHz);
    }
    return std::nullopt;
}

// The order matters: band_problem stores the parsed band in the settings, and bins_problem then
// measures that band. The other way round, the default band would be checked instead of the
// user's.
std::optional<std::string> analysis_problem(AnalysisSettings& analysis, const Flags& f) {
    if (auto problem = band_problem(analysis, f)) {
        return problem;
    }
    return bins_problem(analysis, f);
}

// Anything but "json" means text; the IsMember check in add_format has already turned other words
// away.
Format format_of(const Flags& f) {
    return f.format == "json" ? Format::json : Format::text;
}

// No analysis check, as capture has no analysis options.
std::optional<std::string> finish_capture(CaptureOptions& o, const Flags& f) {
    if (auto problem = source_problem(o.source)) {
        return problem;
    }
    o.format = format_of(f);
    return std::nullopt;
}

std::optional<std::string> finish_monitor(MonitorOptions& o, const Flags& f) {
    if (auto problem = source_problem(o.source)) {
        return problem;
    }
    if (auto problem = analysis_problem(o.analysis, f)) {
        return problem;
    }
    o.format = format_of(f);
    return std::nullopt;
}

std::optional<std::string> finish_serve(ServeOptions& o, const Flags& f) {
    // True only with --line and neither source named. With --line and a port or input, the usual
    // source rules apply.
    const bool dashboard_alone = o.line && o.source.port.empty() && o.source.input.empty();
    if (auto problem = source_problem(o.source, dashboard_alone, ", or --line alone")) {
        return problem;
    }
    // host and port are parsed only to reject a bad address before anything starts; the options
    // carry the original --listen text onward.
    std::string host;
    int port = 0;
    if (!serve::parse_listen(o.page.listen, host, port)) {
        return fmt::format("--listen {}: give an address of this machine (not a broadcast or "
                           "multicast one) and a port, as 127.0.0.1:8080 or [::1]:8080 (port 0: "
                           "any free one)",
                           o.page.listen);
    }
    // Runs for the dashboard alone too, so a bad --band is reported even when no source is read.
    return analysis_problem(o.analysis, f);
}

std::optional<std::string> finish_analyze(AnalyzeOptions& o, const Flags& f) {
    if (auto problem = analysis_problem(o.analysis, f)) {
        return problem;
    }
    o.format = format_of(f);
    // A limit is copied only when given, so an absent option leaves the default in Limits
    // untouched.
    if (!std::isnan(f.min_snr)) {
        o.limits.min_snr_db = f.min_snr;
    }
    if (!std::isnan(f.max_thd)) {
        // An SNR in dB may be below zero, as its option range of -1000 to 1000 shows, but a THD
        // percentage may not.
        if (f.max_thd < 0) {
            return "--max-thd must not be negative";
        }
        o.limits.max_thd_percent = f.max_thd;
    }
    return std::nullopt;
}

// Takes the two halves of analysis_problem separately, with the spectrogram rule between them: for
// two unmerged files and a band too narrow to measure, the message is about the files.
std::optional<std::string> finish_plot(PlotOptions& o, const Flags& f) {
    if (auto problem = band_problem(o.analysis, f)) {
        return problem;
    }
    // Counts the names on the command line; one file passes with or without --merge.
    if (f.kind == "spectrogram" && o.files.size() > 1 && !o.merge) {
        return "a spectrogram draws one input: give one file, or --merge to draw them one "
               "after another";
    }
    if (auto problem = bins_problem(o.analysis, f)) {
        return problem;
    }
    // The final case is "spectrum" itself, since --kind accepts just these three words.
    o.kind = f.kind == "waveform"      ? PlotKind::waveform
             : f.kind == "spectrogram" ? PlotKind::spectrogram
                                       : PlotKind::spectrum;
    return std::nullopt;
}

CLI::App* add_capture_command(CLI::App& app, CaptureOptions& o, Flags& f) {
    auto* capture = app.add_subcommand(
        "capture", "Save the board's stream: raw bytes and accepted blocks, CSV, WAV");
    add_source(*capture, o.source, o.raw);
    capture
        ->add_option("--out", o.out,
                     "Save the accepted blocks as the board printed them (a dump that every "
                     "subcommand reads); - for standard output")
        ->type_name("FILE")
        ->group("Output");
    add_tables(*capture, o.tables);
    add_format(*capture, f);
    return capture;
}

CLI::App* add_monitor_command(CLI::App& app, MonitorOptions& o, Flags& f) {
    auto* monitor = app.add_subcommand(
        "monitor", "One line per block: level, peak frequency, SNR, THD, blocks counted");
    add_source(*monitor, o.source, o.raw);
    add_analysis(*monitor, o.analysis, f);
    add_format(*monitor, f);
    add_calibration(*monitor, o.calibration);
    monitor->add_flag("--plot", o.text_plot, "Redraw a text spectrum after every block")
        ->group("Output");
    // The range starts at 1, so an average over no blocks cannot be asked for; 1 draws each block
    // by itself.
    monitor
        ->add_option("--average", o.average,
                     "--plot: power average of the last N blocks (1: each block on its own)")
        ->type_name("N")
        ->transform(in_range(1u, 1000u))
        ->capture_default_str()
        ->group("Output");
    monitor->add_flag("--peak-hold", o.peak_hold, "--plot: mark each bin's highest level so far")
        ->group("Output");
    return monitor;
}

// Has no --format, and ServeOptions has no member for one.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& o, Flags& f) {
    auto* serve = app.add_subcommand(
        "serve", "A live page for a web browser: spectrum, waveform, level meter, measurements");
    add_source(*serve, o.source, o.raw);
    add_calibration(*serve, o.calibration);
    add_analysis(*serve, o.analysis, f);
    serve
        ->add_option("--listen", o.page.listen,
                     "Address and port of the page; another address than the loopback one lets "
                     "other machines watch")
        ->type_name("HOST:PORT")
        ->capture_default_str()
        ->group("Output");
    // ExistingFile makes a missing token file a parse error, before the finish step runs.
    serve
        ->add_option("--token-file", o.page.token_file,
                     "The token (its first line) that a browser needs to start or change "
                     "anything; beyond loopback one is drawn at start when not given")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group("Output");
    serve
        ->add_flag("--line", o.line,
                   "Also the line's dashboard at /line, read from the store (--db); without "
                   "--port or --input, the dashboard alone")
        ->group("Line");
    serve
        ->add_option("--db", o.database,
                     "--line: the results store, an SQLite file or a PostgreSQL URI or "
                     "connection string")
        ->type_name("FILE|URL")
        ->capture_default_str()
        ->group("Line");
    serve
        ->add_option("--spool", o.spool,
                     "--line: the spool whose waiting runs are shown (default: the store's)")
        ->type_name("FILE")
        ->group("Line");
    return serve;
}

CLI::App* add_analyze_command(CLI::App& app, AnalyzeOptions& o, Flags& f) {
    auto* analyze = app.add_subcommand(
        "analyze", "Average the accepted blocks and report tone, level, SNR, THD, THD+N, SINAD, "
                   "noise floor");
    // A required positional list: at least one name must be given, and several are kept in
    // command-line order.
    analyze->add_option("FILE", o.files, "Dumps, raw logs or saved blocks; - for standard input")
        ->required();
    analyze->add_option("--blocks", o.max_blocks, "Use the first N accepted blocks")
        ->type_name("N")
        ->transform(in_range(0u, UINT_MAX));
    add_analysis(*analyze, o.analysis, f);
    // Bound to Flags rather than to the limits, so that finish_analyze can tell a given value from
    // none.
    analyze->add_option("--min-snr", f.min_snr, "Fail (exit 1) when the SNR is below DB")
        ->type_name("DB")
        ->transform(in_range(-kMaxDb, kMaxDb))
        ->group("Limits");
    analyze->add_option("--max-thd", f.max_thd, "Fail (exit 1) when the THD is above PCT %")
        ->type_name("PCT")
        ->transform(in_range(0.0, kMaxPercent))
        ->group("Limits");
    add_calibration(*analyze, o.calibration);
    add_format(*analyze, f);
    add_tables(*analyze, o.tables);
    analyze
        ->add_option("--spectrum-csv", o.tables.spectrum_csv,
                     "The averaged spectrum: frequency_hz and dBFS (a sine reads its level), a "
                     "column per input")
        ->type_name("FILE")
        ->group("Output");
    analyze->add_flag("--merge", o.merge, "One report of all inputs together, not one each");
    add_checks(*analyze, o.word_check);
    return analyze;
}

CLI::App* add_plot_command(CLI::App& app, PlotOptions& o, Flags& f) {
    auto* plot =
        app.add_subcommand("plot", "Draw a spectrum, waveform or spectrogram as PNG or SVG");
    plot->add_option("FILE", o.files, "Dumps, raw logs or saved blocks; - for standard input")
        ->required();
    plot->add_option("--kind", f.kind, "What to draw")
        ->check(CLI::IsMember({"spectrum", "waveform", "spectrogram"}))
        ->capture_default_str();
    plot->add_option("--out", o.out, "The picture: FILE.png or FILE.svg")
        ->type_name("FILE")
        ->required();
    // max_blocks is 0 both when the option is left out and for --blocks 0, so the two cannot be
    // told apart later.
    plot->add_option("--blocks", o.max_blocks,
                     "Use the first N accepted blocks (waveform: 8 unless given)")
        ->type_name("N")
        ->transform(in_range(0u, UINT_MAX));
    add_analysis(*plot, o.analysis, f);
    plot->add_flag("--merge", o.merge,
                   "All inputs as one (a spectrogram draws one input unless merged)");
    add_checks(*plot, o.word_check);
    return plot;
}

// A subcommand on the command line: its options, bound while parsing, checked and handed on
// when the command line chose it.
struct Offer {
    // Owned by the CLI::App, so an Offer must not outlive it.
    CLI::App* sub;
    // Checks the parsed values and completes the struct; must run before take.
    std::function<std::optional<std::string>()> finish;
    // Moves the options out, so it is to be called once, after finish has found no problem.
    std::function<Command()> take;
};

// Hides the options type behind std::function, so that different subcommands fit in one array.
// Both lambdas hold a reference to the caller's struct, not a copy: parsing fills it after the
// Offer is made, and the calls then see the parsed values. Naming T in in_place_type picks the
// variant's alternative directly.
template <typename T, typename Finish>
Offer offer(CLI::App* sub, T& options, Finish finish) {
    return {sub, [&options, finish] { return finish(options); },
            [&options] { return Command(std::in_place_type<T>, std::move(options)); }};
}

// A generic lambda, so one object serves as the finish step for options structs of different types
// that need no check.
const auto no_problem = [](const auto&) -> std::optional<std::string> { return std::nullopt; };

} // namespace

// capture_default_str copies the value into the help text at this moment, so the timeout's default
// must already be in source when this is called.
void add_timeout(CLI::App& sub, SourceOptions& source) {
    sub.add_option("--timeout", source.timeout,
                   "Stop after S seconds without a byte (0: wait for ever)")
        ->type_name("S")
        ->transform(in_range(0.0, kMaxSeconds))
        ->capture_default_str()
        ->group("Stop");
}

// --port is added first because --input needs its pointer for excludes. That rejects giving both;
// giving neither passes the parser and is left to source_problem.
void add_port_or_input(CLI::App& sub, SourceOptions& source) {
    auto* port = sub.add_option("--port", source.port,
                                "Serial device of the board's console (set to 115200 8N1 raw)")
                     ->type_name("DEV")
                     ->group("Input");
    sub.add_option("--input", source.input,
                   "A dump or raw log to read instead; - for "
                   "standard input")
        ->type_name("FILE")
        ->excludes(port)
        ->group("Input");
}

bool parse_band(const std::string& text, Band& band) {
    const auto colon = text.find(':');
    double lo = 0;
    double hi = 0;
    const std::string_view view(text);
    // parse_number's result counts as true when the text is refused. A colon at the very end is
    // fine for substr, which then yields an empty view.
    if (colon == std::string::npos ||
        host_tools::parse_number(view.substr(0, colon), 0.0, kMaxHz, lo) ||
        host_tools::parse_number(view.substr(colon + 1), 0.0, kMaxHz, hi)) {
        return false;
    }
    // Half the PCM rate is 3024.19 Hz: 3024.2 or 3025 mean the whole band.
    if (lo < 0 || lo >= hi || hi > kPcmRate / 2 + 1.0) {
        return false;
    }
    // The caller's band is written only on success; after a refusal it still holds what it had.
    band = Band{lo, std::min(hi, kPcmRate / 2)};
    return true;
}

std::variant<Command, EarlyExit> parse_command_line(int argc, const char* const* argv) {
    CLI::App app{"mictool: reads the microphone test board's block dump, checks every block, "
                 "measures the microphone and draws pictures.",
                 "mictool"};
    host_tools::add_version_flag(app, "mictool");
    // Exactly one subcommand, which is what lets the loop at the end stop at the first parsed one.
    app.require_subcommand(1);

    // Each subcommand's options; only the chosen one's are filled, and handed on.
    Flags f;
    CaptureOptions capture;
    MonitorOptions monitor;
    ServeOptions serve;
    AnalyzeOptions analyze;
    PlotOptions plot;
    PortsOptions ports;
    station::TestOptions test;
    station::LineOptions line;
    station::CalibrateOptions calibrate;
    station::ResultsOptions results;
    station::DbInitOptions db_init;
    response::ResponseOptions response;
    response::StimulusOptions stimulus;
    // Adapts a finish function that takes options and Flags to the single argument that offer
    // passes. The Flags are held by reference because they are filled only later, by the parse.
    const auto with_flags = [&f](auto finish) {
        return [&f, finish](auto& o) { return finish(o, f); };
    };
    // Building this array is also what registers the subcommands, so it has to come before
    // program_name and the parse. A new subcommand needs a struct above, an entry here and an
    // alternative in Command.
    const Offer offers[] = {
        offer(add_capture_command(app, capture, f), capture, with_flags(finish_capture)),
        offer(add_monitor_command(app, monitor, f), monitor, with_flags(finish_monitor)),
        offer(add_serve_command(app, serve, f), serve, with_flags(finish_serve)),
        offer(add_analyze_command(app, analyze, f), analyze, with_flags(finish_analyze)),
        offer(add_plot_command(app, plot, f), plot, with_flags(finish_plot)),
        offer(app.add_subcommand("ports", "List the serial ports of this computer"), ports,
              no_problem),
        offer(station::add_test_command(app, test), test, station::finish_test),
        offer(station::add_station_command(app, line), line, station::finish_station),
        offer(station::add_calibrate_command(app, calibrate), calibrate, station::finish_calibrate),
        offer(station::add_results_command(app, results), results, station::finish_results),
        offer(station::add_db_command(app, db_init), db_init, no_problem),
        offer(response::add_response_command(app, response), response, response::finish_response),
        offer(response::add_stimulus_command(app, stimulus), stimulus, response::finish_stimulus),
    };

    // Worked out before parsing, because a failed parse needs the name for its message.
    const std::string program = program_name(app, argc, argv);
    if (auto early = host_tools::parse_command_line(app, argc, argv, program)) {
        return *early;
    }
    for (const Offer& o : offers) {
        if (o.sub->parsed()) {
            // Finish comes before take, since it edits the struct that take then moves away.
            if (auto problem = o.finish()) {
                return host_tools::usage_error(*problem, program);
            }
            return o.take();
        }
    }
    // The parser already demands a subcommand, so this serves as the fall-through result when no
    // offer reports itself parsed.
    return host_tools::usage_error("give a subcommand", program);
}

} // namespace mictool
