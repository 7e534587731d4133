/*
 * Declares the subcommands test, station, calibrate, results and db init on a CLI11 application,
 * and checks the combinations of options that the declarations leave open. The add functions bind
 * options to the fields of the struct they are given, so that struct must stay alive and in place
 * until parsing is over. Afterwards the matching finish function looks at the filled struct and
 * returns the text of the first problem it finds, or nothing. Test and station share their run
 * options, and station's check ends in test's own. For db init the role's name is checked during
 * parsing.
 */
#include "station_options.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "block.h"
#include "command_line.h"
#include "numbers.h"
#include "quantity.h"
#include "source_flags.h"
#include "terminal_text.h"
#include "utc_time.h"

namespace mictool::station {

namespace {

// Where a subcommand reads the board: --port or --input, with --timeout.
void add_station_source(CLI::App& sub, SourceOptions& source) {
    add_port_or_input(sub, source);
    add_timeout(sub, source);
}

// What a test run takes, for one device or for a line of them.
void add_run_options(CLI::App& sub, TestOptions& o) {
    // Must be a reference: CLI11 keeps the address of a bound variable and writes to it while
    // parsing, after this function has returned.
    StationOptions& s = o.station;
    sub.add_option("--limits", s.limits, "The limits file (TOML)")->type_name("FILE")->required();
    // capture_default_str takes the field's value as it is now for the help text, so a default put
    // into the struct after this call would not show there.
    sub.add_option("--db", s.database,
                   "The results store: an SQLite file, or a PostgreSQL URI or connection "
                   "string (the password from ~/.pgpass or PGPASSWORD)")
        ->type_name("FILE|URL")
        ->capture_default_str();
    sub.add_option("--spool", s.spool,
                   "Where runs wait when the store cannot take them (default: FILE.spool "
                   "beside an SQLite store, micboard-spool.sqlite for a server)")
        ->type_name("FILE");
    sub.add_option("--calibration", o.calibration, "A calibration file: levels also in dB SPL")
        ->type_name("FILE");
    sub.add_option("--station", s.station, "The test station's name, kept with the record");
    sub.add_option("--operator", s.operator_name, "Who runs the test, kept with the record");
    add_station_source(sub, o.source);
    sub.add_option("--tone-input", s.tone_input, "Read the tone phase from this dump instead")
        ->type_name("FILE")
        ->group("Input");
    sub.add_option("--idle-input", s.idle_input, "Read the idle phase from this dump instead")
        ->type_name("FILE")
        ->group("Input");
    sub.add_option("--response-input", s.response_input,
                   "Read the response and polarity phases from this dump instead")
        ->type_name("FILE")
        ->group("Input");
    // The transformer turns the word into the enum's value and refuses other words. The default
    // shown is written by hand and serves the help text alone, so it has to change together with
    // keep_raw's initializer, KeepRaw::failed.
    sub.add_option("--keep-raw", s.keep_raw,
                   "Keep the run's raw stream beside the database (beside the spool for a "
                   "server) for failed and aborted runs, every run, or none")
        ->transform(CLI::CheckedTransformer(std::map<std::string, KeepRaw>{
            {"failed", KeepRaw::failed}, {"all", KeepRaw::all}, {"none", KeepRaw::none}}))
        ->type_name("failed|all|none")
        ->default_str("failed");
    sub.add_flag("--no-prompt", s.no_prompt,
                 "From a port, do not wait for the operator between phases")
        ->group("Input");
}

} // namespace

CLI::App* add_test_command(CLI::App& app, TestOptions& o) {
    auto* test = app.add_subcommand(
        "test", "Test one microphone against a limits file: a verdict, and a record in the "
                "results database");
    // Declared here rather than in add_run_options, since the station command reads its IDs as it
    // goes. required() demands only that the option appears, so an empty ID is left for
    // finish_test to refuse.
    test->add_option("--device", o.station.device, "The device's ID (serial number, label)")
        ->type_name("ID")
        ->required();
    add_run_options(*test, o);
    test->add_flag("--json", o.station.json,
                   "The result as one JSON object on standard output (the screen then goes to "
                   "standard error)");
    return test;
}

CLI::App* add_station_command(CLI::App& app, LineOptions& o) {
    auto* line = app.add_subcommand(
        "station", "Test device after device: read each ID from a scanner (one a line on "
                   "standard input), until end of input or Ctrl-C");
    // LineOptions derives from TestOptions, so the same function binds its inherited part; what
    // follows is station's own.
    add_run_options(*line, o);
    line->add_flag("--json", o.station.json,
                   "Each run's result as a JSON line on standard output (the screens and "
                   "prompts then go to standard error)");
    line->add_flag("--serve", o.serve,
                   "The operator works at a web browser (the page at /station) instead of the "
                   "terminal")
        ->group("Browser");
    line->add_option("--listen", o.page.listen, "--serve: the page's address and port")
        ->type_name("HOST:PORT")
        ->capture_default_str()
        ->group("Browser");
    line->add_option("--token-file", o.page.token_file,
                     "--serve: the token (its first line) a browser needs to start anything; "
                     "beyond loopback one is drawn at start when not given")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group("Browser");
    return line;
}

CLI::App* add_calibrate_command(CLI::App& app, CalibrateOptions& o) {
    auto* calibrate = app.add_subcommand(
        "calibrate", "Measure a calibrator's tone and write a calibration file (dBFS per Pa)");
    // Kept for the exclusion below, which CLI11 applies in both directions. The default of 94 dB
    // does not count as given, so --reference-sensitivity alone is accepted, while the two
    // together are a usage error in either order.
    auto* spl =
        calibrate->add_option("--reference-spl", o.reference_spl, "The calibrator's level, dB SPL")
            ->type_name("DB")
            ->capture_default_str()
            ->transform(host_tools::in_range(40.0, 160.0));
    calibrate
        ->add_option("--reference-sensitivity", o.reference_sensitivity,
                     "Instead of a calibrator of known level: the microphone read is a "
                     "reference of this known sensitivity, dBFS/Pa, and any steady tone will do")
        ->type_name("DBFS_PER_PA")
        ->transform(host_tools::in_range(-160.0, 0.0))
        ->excludes(spl);
    // The upper bound is half the sample rate, above which sampled data cannot represent a tone.
    calibrate
        ->add_option("--frequency", o.calibrator_hz,
                     "The calibrator's stated frequency (or the one the reference's sensitivity "
                     "is stated at), Hz: a tone more than 1 % from it is refused")
        ->type_name("HZ")
        ->capture_default_str()
        ->transform(host_tools::in_range(1.0, kPcmRate / 2));
    calibrate->add_option("--calibrator-id", o.calibrator_id,
                          "The calibrator's ID (serial number), kept in the file");
    calibrate
        ->add_option("--uncertainty", o.calibrator_uncertainty_db,
                     "The calibrator's stated expanded uncertainty (k = 2), dB")
        ->type_name("DB")
        ->capture_default_str()
        ->transform(host_tools::in_range(0.0, 3.0));
    calibrate->add_option("--station", o.station, "The test station's name, kept in the file");
    calibrate->add_option("--operator", o.operator_name, "Who calibrates, kept in the file");
    auto* written =
        calibrate->add_option("--out", o.out, "The calibration file to write")->type_name("FILE");
    // Excluding --out keeps a check from also naming a calibration file to write. That at least
    // one of the two is present cannot be said here, so finish_calibrate sees to it.
    auto* check =
        calibrate
            ->add_option("--check", o.check,
                         "Instead of calibrating: measure the calibrator again, report the drift "
                         "since this calibration and record the check in the store (a drift "
                         "beyond the bound marks the runs since the last good check suspect)")
            ->type_name("CALIBRATION")
            ->excludes(written);
    calibrate
        ->add_option("--limits", o.limits,
                     "With --check: the limits file whose calibration_max_drift bounds the "
                     "drift (0.5 dB without)")
        ->type_name("FILE")
        ->needs(check);
    // needs() looks at what was given on the command line, so the captured default of --db does
    // not by itself call for --check.
    calibrate->add_option("--db", o.database, "With --check: the results store the check goes to")
        ->type_name("FILE|URL")
        ->capture_default_str()
        ->needs(check);
    calibrate->add_option("--blocks", o.blocks, "Blocks to measure")
        ->type_name("N")
        ->capture_default_str()
        ->transform(host_tools::in_range(1u, 10000u));
    add_station_source(*calibrate, o.source);
    return calibrate;
}

CLI::App* add_results_command(CLI::App& app, ResultsOptions& o) {
    auto* results =
        app.add_subcommand("results", "List the recorded runs, export them, or show the yield");
    results
        ->add_option("--db", o.database,
                     "The results store: an SQLite file, or a PostgreSQL URI or connection "
                     "string (the password from ~/.pgpass or PGPASSWORD)")
        ->type_name("FILE|URL")
        ->capture_default_str();
    results->add_option("--spool", o.spool, "The spool of runs waiting for the store")
        ->type_name("FILE");
    results->add_flag("--sync", o.sync,
                      "Forward the runs waiting in the spool to the store first (each once)");
    results->add_option("--device", o.filter.device, "Only this device's runs")->type_name("ID");
    results->add_option("--since", o.filter.since, "Only runs from this UTC date or time on")
        ->type_name("YYYY-MM-DD[THH:MM:SSZ]");
    results
        ->add_option("--until", o.filter.until, "Only runs up to this UTC date (its end) or time")
        ->type_name("YYYY-MM-DD[THH:MM:SSZ]");
    results->add_option("--station", o.filter.station, "Only this station's runs")
        ->type_name("NAME");
    results->add_option("--operator", o.filter.operator_name, "Only this operator's runs")
        ->type_name("NAME");
    results->add_option("--limits", o.filter.limits, "Only runs against the limits of this name")
        ->type_name("NAME");
    // As a transform, IsMember also replaces the text by the listed spelling: PASS is stored as
    // pass, so later code has only the lower-case words to compare with.
    results
        ->add_option("--verdict", o.filter.verdict,
                     "Only passed, failed, conditionally failed or aborted runs")
        ->type_name("pass|fail|conditional-fail|aborted")
        ->transform(
            CLI::IsMember({"pass", "fail", "conditional-fail", "aborted"}, CLI::ignore_case));
    results->add_option("--format", o.export_format, "A table, CSV or JSON")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, ExportFormat>{{"text", ExportFormat::text},
                                                {"csv", ExportFormat::csv},
                                                {"json", ExportFormat::json}}))
        ->type_name("text|csv|json");
    results->add_option("--out", o.out, "Write the list or export here instead of standard output")
        ->type_name("FILE");
    results->add_option("--last", o.last, "List only the latest N runs")
        ->type_name("N")
        ->transform(host_tools::in_range(1u, 1000000000u));
    results->add_flag("--yield", o.yield, "Pass rate and failures by quantity and by fault");
    results
        ->add_option("--chart", o.chart,
                     "A quantity's individuals and moving-range chart over the runs, with the "
                     "Western Electric rules it breaks")
        ->type_name("QUANTITY");
    // o.grr is an optional, so a missing option stays distinct from all three appraisers, and
    // finish_results can count it as a view by has_value().
    results
        ->add_option("--grr", o.grr,
                     "A gauge R&R study of each quantity: the devices are the parts, the "
                     "stations, operators or both the appraisers, their runs of a device the "
                     "trials")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, Appraiser>{{"station", Appraiser::station},
                                             {"operator", Appraiser::operator_name},
                                             {"both", Appraiser::both}}))
        ->type_name("station|operator|both");
    results->add_flag("--golden", o.golden,
                      "The golden checks instead of the runs (kept apart from them: never in "
                      "the yield, the charts or a gauge study)");
    // Bound to a vector, the option takes several IDs after one flag, and the range applies to
    // each of them. The shift starts from a 64-bit one because a plain int cannot hold 1 << 62.
    results
        ->add_option("--confirm-suspect", o.confirm_suspect,
                     "Confirm these suspect runs (their values stand after a drifted "
                     "calibration check): a record added to each, back in the yield")
        ->type_name("RUN_ID ...")
        ->transform(host_tools::in_range(std::int64_t{1}, std::int64_t{1} << 62));
    results->add_option("--by", o.by, "With --confirm-suspect: who confirms, kept with the record");
    results
        ->add_option("--plots", o.plots,
                     "With --yield: a histogram per quantity against its limits; with --chart: "
                     "the chart; as PNG in this directory")
        ->type_name("DIR");
    return results;
}

namespace {

// Kept with every run and shown on every listing: a short line of printable text.
constexpr std::size_t kMaxNameLength = 100;

// Returns the problem as a message that names the option, or nothing; empty text passes. The
// length is counted in bytes, so 60 two-byte UTF-8 letters make 120 and are refused.
std::optional<std::string> one_line_of_text(const char* option, const std::string& text) {
    if (text.size() > kMaxNameLength) {
        return fmt::format("{}: longer than {} characters", option, kMaxNameLength);
    }
    // Without the cast, a platform with signed char would see the bytes of UTF-8 letters as
    // negative, hence below 0x20: 0xC3 would be -61, and an accented name would be refused.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(text.begin(), text.end(), control)) {
        return fmt::format("{}: control characters (a line break, an escape) are not a name",
                           option);
    }
    return std::nullopt;
}

} // namespace

CLI::App* add_db_command(CLI::App& app, DbInitOptions& o) {
    auto* db = app.add_subcommand("db", "The results store");
    // Plain "mictool db" is thereby a usage error instead of a command that does nothing.
    db->require_subcommand(1);
    auto* init = db->add_subcommand(
        "init", "Make the results store (or bring it up to date) and, on PostgreSQL, a station "
                "role that may read and add records but never change or delete them");
    init->add_option("--db", o.database,
                     "The results store: an SQLite file, or a PostgreSQL URI or connection "
                     "string (the password from ~/.pgpass or PGPASSWORD)")
        ->type_name("FILE|URL")
        ->required();
    init->add_option("--station-role", o.station_role,
                     "The PostgreSQL role (made NOLOGIN when missing) that stations' logins "
                     "are granted")
        ->type_name("NAME")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string& name) -> std::string {
                // The test for an empty name comes first, since name[0] is looked at next. 63
                // bytes is the longest identifier PostgreSQL keeps whole in its usual build. So
                // station_2 passes, while 2station, Station and my-station do not.
                const bool plain = !name.empty() && name.size() <= 63 &&
                                   (std::islower(name[0]) || name[0] == '_') &&
                                   std::all_of(name.begin(), name.end(), [](char c) {
                                       return std::islower(static_cast<unsigned char>(c)) ||
                                              std::isdigit(static_cast<unsigned char>(c)) ||
                                              c == '_';
                                   });
                // CLI11 takes an empty string from a validator as success and other text as the
                // error to show.
                return plain ? "" : "give a plain name: a-z, 0-9 and _, not starting with a digit";
            },
            "NAME"));
    return init;
}

namespace {

std::optional<std::string>
names_problem(std::initializer_list<std::pair<const char*, const std::string*>> names) {
    // Stops at the first bad name, so the order of the caller's list decides which problem is
    // reported. The list holds pointers, which spares copying the strings.
    for (const auto& [option, text] : names) {
        if (auto problem = one_line_of_text(option, *text)) {
            return problem;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> finish_test(const TestOptions& o) {
    const StationOptions& s = o.station;
    // A run can do without --port and --input when the tone or the idle phase has its own dump. A
    // --response-input alone does not count and is refused here.
    const bool main_source = !o.source.port.empty() || !o.source.input.empty();
    if (!main_source && s.tone_input.empty() && s.idle_input.empty()) {
        return "give --port DEV or --input FILE, or --tone-input and --idle-input";
    }
    if (s.device.empty()) {
        return "--device must not be empty";
    }
    return names_problem(
        {{"--device", &s.device}, {"--station", &s.station}, {"--operator", &s.operator_name}});
}

std::optional<std::string> finish_station(const LineOptions& o) {
    // The device IDs arrive on standard input, so the same stream cannot carry the board's output
    // as well.
    if (o.source.input == "-") {
        return "standard input is the scanner's: give --port DEV or --input FILE";
    }
    TestOptions one = o;
    one.station.device = "-";
    return finish_test(one);
}

std::optional<std::string> finish_calibrate(CalibrateOptions& o) {
    // Equal means neither or both: with neither given the test is true == true, with both it is
    // false == false, and each is refused.
    if (o.source.port.empty() == o.source.input.empty()) {
        return "give either --port DEV or --input FILE";
    }
    // The reason this function takes its options by non-const reference: the session reads its
    // block count from the source, so --blocks has to be copied there before measuring.
    o.source.max_blocks = o.blocks;
    if (o.check.empty() && o.out.empty()) {
        return "give --out FILE, or --check CALIBRATION";
    }
    return names_problem({{"--station", &o.station},
                          {"--operator", &o.operator_name},
                          {"--calibrator-id", &o.calibrator_id}});
}

std::optional<std::string> finish_results(const ResultsOptions& s) {
    for (const auto& [name, date] :
         {std::pair{"--since", &s.filter.since}, std::pair{"--until", &s.filter.until}}) {
        // date points to an optional: *date asks whether the option was given, **date is its text.
        // A filter that was not given is skipped.
        if (*date && !is_utc_date(**date)) {
            return fmt::format("{} {}: give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)", name,
                               **date);
        }
    }
    // Each view counts one: --yield with --golden makes 2 and is refused, --grr alone makes 1, and
    // a plain listing makes 0.
    const int views = int(s.yield) + int(!s.chart.empty()) + int(s.grr.has_value()) + int(s.golden);
    if (views > 1) {
        return "give one of --yield, --chart, --grr and --golden";
    }
    if (views > 0 && !s.confirm_suspect.empty()) {
        return "--confirm-suspect goes alone, without --yield, --chart, --grr or --golden";
    }
    // The name is kept with the confirmation, so it follows the same rule as station and operator
    // names.
    if (auto problem = one_line_of_text("--by", s.by)) {
        return problem;
    }
    // Checked before the store is opened, so a misspelt quantity is a usage error and not an empty
    // chart.
    if (!s.chart.empty() && !quantity_from_key(s.chart)) {
        return fmt::format("--chart {}: not a quantity that mictool measures",
                           host_tools::terminal_text(s.chart));
    }
    if (s.last && (s.yield || !s.chart.empty())) {
        return "--last goes with a listing, not with --yield or --chart";
    }
    if (s.golden && (s.export_format == ExportFormat::csv || s.last || !s.plots.empty())) {
        return "--golden lists every check the filters select, as text or JSON";
    }
    // Only these two views draw pictures, so a directory given with a listing or a gauge study is
    // refused rather than ignored.
    if (!s.plots.empty() && !s.yield && s.chart.empty()) {
        return "--plots goes with --yield or --chart";
    }
    return std::nullopt;
}

} // namespace mictool::station
