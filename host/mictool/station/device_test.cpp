/*
 * Runs a device, or the golden device, through the measured segments and turns the readings into a
 * verdict, a record and a screen. The constructor settles the limits, calibration, scale, segment
 * plan and recorder once, and the later tests share them. Each test measures, judges, finishes the
 * raw capture, records and then shows, in that order, because each step uses what the one before
 * it produced. The last recording is kept as state, so that callers can ask afterwards where the
 * run went.
 */
#include "device_test.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "exit_status.h"
#include "golden_report.h"
#include "raw_capture.h"
#include "run_result.h"
#include "run_spool.h"
#include "screen.h"
#include "sql_link.h"
#include "station_floor.h"
#include "test_run.h"
#include "tool_error.h"
#include "utc_time.h"

namespace mictool::station {
namespace {

// Goes over the input paths that are set, so that an unreadable one is found before a measurement
// starts; an empty path means that input is not in use.
void check_inputs(const TestOptions& o) {
    for (const std::string* path : {&o.source.input, &o.station.tone_input, &o.station.idle_input,
                                    &o.station.response_input}) {
        if (!path->empty()) {
            check_readable(*path);
        }
    }
}

} // namespace

// The order matters: the limits say whether a calibration is needed, the scale is built from the
// calibration, and the floor warnings need both limits and scale.
TestStation::TestStation(const TestOptions& o)
    : o_(o), limits_(parse_limits(read_text_file(o.station.limits), o.station.limits)) {
    if (!o.calibration.empty()) {
        calibration_ = load_calibration(o.calibration);
    }
    if (limits_.needs_calibration() && !calibration_) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("{} gives limits in dB SPL: give --calibration "
                                                "FILE",
                                                limits_.file_name));
    }
    // Comes after the test above, because it dereferences the calibration whenever the limits need
    // one.
    check_calibration();
    // Without a calibration the offset is left empty rather than zero, so "no dB SPL scale" stays
    // distinct from an offset of 0 dB.
    scale_ = Scale{calibration_ ? std::optional(calibration_->spl_offset_db()) : std::nullopt,
                   calibration_ ? calibration_->uncertainty_db : 0.0};
    warnings_ = floor_warnings(limits_, scale_);
    for (const std::string& w : warnings_) {
        fmt::print(stderr, "mictool: warning: {}: {}\n", limits_.file_name, w);
    }
    note_without_repeatability();
    // Names are added in segment order, so the index that a reading passes to the raw capture in
    // test() also picks that segment's name.
    segments_ = plan_segments(limits_.phases, o.source, o.station);
    for (const Segment& segment : segments_) {
        raw_names_.push_back(raw_file_name(segment.phases));
    }
    check_inputs(o);
    // Opened before any device is measured, so that a store that is not ours or a spool that
    // cannot be used stops the station before the operator's time is spent. A store that
    // cannot be reached is not an error: the runs wait in the spool.
    recorder_.emplace(o.station.database, o.station.spool.empty()
                                              ? default_spool(o.station.database)
                                              : o.station.spool);
}

void TestStation::note_without_repeatability() const {
    const std::vector<Quantity> lacking = limits_.without_repeatability();
    if (lacking.empty()) {
        return;
    }
    std::string names;
    for (Quantity q : lacking) {
        names += fmt::format("{}{}", names.empty() ? "" : ", ", key(q));
    }
    fmt::print(stderr,
               "mictool: note: {}: no repeatability is stated for {}: the phases that complete "
               "them "
               "measure all {} blocks, since a phase stopped early by its blocks' agreement "
               "would understate their spread and U; give each a `repeatability` (one block's "
               "standard deviation) to let it stop early\n",
               limits_.file_name, names, limits_.max_blocks);
}

// Does nothing for limits that need no calibration, even if one was given. Otherwise the
// constructor has already made sure that calibration_ holds a value.
void TestStation::check_calibration() const {
    if (limits_.needs_calibration()) {
        check_calibration_serves(limits_, *calibration_, utc_now(), o_.calibration);
    }
}

// A record id of 0 means the run has no row in the store and waits in the spool, so the place
// named follows the latest run.
std::string TestStation::last_place() const {
    return last_.id != 0 ? o_.station.database : recorder_->spool_path();
}

std::string TestStation::raw_beside() const {
    // A server's store has no folder of this station's: the spool's file stands in for it.
    return is_postgresql(o_.station.database) ? recorder_->spool_path() : o_.station.database;
}

// Opens the store afresh for reading on each call, so runs recorded since the last call are found.
std::vector<RunRecord> TestStation::earlier_runs(const std::string& device) const {
    const ResultsDb store(o_.station.database, ResultsDb::Access::read);
    RunFilter filter;
    filter.device = device;
    return store.runs(filter);
}

// Measures and records one device. An aborted run takes the same path to the record and the screen
// as a judged one.
Verdict TestStation::test(const std::string& device, const Io& io) {
    // A line runs for hours: the calibration may expire between two devices.
    check_calibration();
    const auto start = std::chrono::steady_clock::now();
    // Holds pointers to the limits, the calibration and, further down, to locals of this call, so
    // it must not outlive the call.
    RunFacts facts;
    facts.uuid = new_run_uuid();
    facts.device = device;
    facts.station = o_.station.station;
    facts.operator_name = o_.station.operator_name;
    facts.started_utc = utc_now();
    facts.limits = &limits_;
    facts.calibration = calibration_ ? &*calibration_ : nullptr;

    RunSettings settings = settings_for(io);
    RawCapture raw(raw_beside(), o_.station.keep_raw, facts.uuid, raw_names_);
    // Captures raw by reference: the capture has to live until read_phases returns.
    settings.raw = [&](std::size_t segment, std::string_view bytes) { raw.write(segment, bytes); };
    const PhaseReadings read = read_phases(segments_, device, settings);
    const Verdict verdict = judged(read);
    // In place before the record that names it.
    facts.raw_capture = raw.finish(verdict.outcome);
    // Spans the phases, including time spent waiting on the operator's prompts, the judging and
    // the raw capture's finish; recording and showing come later and are not counted.
    facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.verdict = &verdict;
    facts.read = &read;

    // Recorded once, aborted runs too (apart from the yield): in the store, or kept in the
    // spool when the store cannot take it now.
    last_ = recorder_->record(record_of(facts));
    const std::int64_t id = last_.id;
    ScreenFacts screen;
    screen.device = device;
    screen.limits = &limits_;
    screen.calibration = facts.calibration;
    screen.scale = scale_;
    screen.verdict = &verdict;
    screen.warnings = warnings_;
    screen.record = id;
    screen.database = last_place();
    screen.waiting = last_.waiting;
    // The name in the record is joined to the folder of raw_beside(), which gives the operator a
    // path to open.
    if (!facts.raw_capture.empty()) {
        screen.raw_capture =
            (std::filesystem::path(raw_beside()).parent_path() / facts.raw_capture).string();
    }
    screen.colour = io.colour;
    io.show(operator_screen(screen));
    if (io.json_line) {
        io.json_line(json_of(facts, id).dump());
    }
    return verdict;
}

RunSettings TestStation::settings_for(const Io& io) const {
    RunSettings settings;
    settings.limits = &limits_;
    settings.scale = scale_;
    settings.ask = io.ask;
    settings.progress = io.progress;
    settings.phase_progress = io.phase_progress;
    settings.block = io.block;
    return settings;
}

// The abort is looked at first, so the readings of a run cut short are never judged against the
// limits.
Verdict TestStation::judged(const PhaseReadings& read) const {
    return read.aborted ? aborted(*read.aborted) : judge(limits_, read.readings, scale_);
}

// Needs limits with golden rules: value() throws without them. The device measured is the one the
// rules name, and no run record or raw capture is made.
GoldenCheckRecord TestStation::check_golden(const Io& io) {
    check_calibration();
    const GoldenRules& rules = limits_.golden.value();
    GoldenCheckRecord check;
    check.time_utc = utc_now();
    check.station = o_.station.station;
    check.operator_name = o_.station.operator_name;
    check.device = rules.device;
    check.limits_name = limits_.name;
    check.limits_sha256 = limits_.sha256;
    check.calibration_text = calibration_ ? calibration_->text : "";
    const PhaseReadings read = read_phases(segments_, rules.device, settings_for(io));
    judge_golden(rules, judged(read), check);
    std::string recorded;
    // The id is set only when the store takes the check. On a ToolError the check is still shown
    // and returned with its judgement, and the screen says that it was not recorded.
    try {
        ResultsDb store(o_.station.database, ResultsDb::Access::record);
        check.id = record_golden(store, check);
        recorded = fmt::format("recorded as golden check {} in {}", check.id, o_.station.database);
    } catch (const host_tools::ToolError& e) {
        // Golden checks are not spooled: the station goes on from what it measured, and a
        // restart finds the store's last check.
        recorded = fmt::format("NOT recorded ({}): it holds until this station stops", e.what());
    }
    io.show(golden_screen(check, recorded));
    if (io.json_line) {
        io.json_line(golden_json(check).dump());
    }
    return check;
}

// Looked up by station and by the checksum of the limits, so the answer is tied to the limits'
// content and not to their file name.
GoldenState TestStation::golden_state() const {
    const ResultsDb store(o_.station.database, ResultsDb::Access::read);
    return station::golden_state(store, o_.station.station, limits_.sha256);
}

// Having no default case lets the compiler warn when an outcome is added; the return after the
// switch treats a value outside the enumerators as aborted.
int exit_code_of(Outcome outcome) {
    switch (outcome) {
    case Outcome::pass:
        return host_tools::kExitOk;
    case Outcome::fail:
    case Outcome::conditional_fail: // not passed: the device goes to the failed bin
        return host_tools::kExitLimitFailed;
    case Outcome::aborted:
        return host_tools::kExitAborted;
    }
    return host_tools::kExitAborted;
}

} // namespace mictool::station
