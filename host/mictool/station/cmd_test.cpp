// mictool test: one device through the phases its limits file names, a verdict on one screen,
// and one record in the results database.
#include <cstdio>
#include <optional>

#include <fmt/format.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "calibration.h"
#include "command_line.h"
#include "exit_codes.h"
#include "limits_file.h"
#include "results_db.h"
#include "run_recorder.h"
#include "screen.h"
#include "station_commands.h"
#include "station_floor.h"
#include "test_run.h"
#include "utc_time.h"
#include "verdict.h"

namespace mictool::station {
namespace {

RunRecord record_of(const Options& o, const LimitsFile& limits,
                    const std::optional<Calibration>& calibration, const Verdict& verdict) {
    RunRecord r;
    r.device = o.station.device;
    r.station = o.station.station;
    r.operator_name = o.station.operator_name;
    r.time_utc = utc_now();
    r.tool_version = host_tools::version();
    r.limits_name = limits.name;
    r.limits_file = limits.file_name;
    r.limits_sha256 = limits.sha256;
    r.limits_text = limits.text;
    if (calibration) {
        r.dbfs_per_pa = calibration->dbfs_per_pa;
        r.calibration_text = calibration->text;
    }
    for (const Row& row : verdict.rows) {
        MeasurementRecord m;
        m.quantity = key(row.quantity);
        m.unit = unit_name(row.unit);
        m.value = row.value;
        if (row.limit) {
            m.min = row.limit->min;
            m.max = row.limit->max;
        }
        m.pass = row.pass;
        r.measurements.push_back(m);
    }
    for (const Fault& f : verdict.faults) {
        r.faults.push_back({phase_name(f.phase), f.name, f.detail});
    }
    r.pass = verdict.pass;
    return r;
}

void check_inputs(const Options& o) {
    for (const std::string* path :
         {&o.source.input, &o.station.tone_input, &o.station.idle_input}) {
        if (!path->empty()) {
            check_readable(*path);
        }
    }
}

} // namespace

int run_test(const Options& o) {
    const LimitsFile limits = parse_limits(read_text_file(o.station.limits), o.station.limits);
    std::optional<Calibration> calibration;
    if (!o.calibration.empty()) {
        calibration = load_calibration(o.calibration);
    }
    if (limits.needs_calibration() && !calibration) {
        throw ToolError(kExitUsage, fmt::format("{} gives limits in dB SPL: give --calibration "
                                                "FILE",
                                                limits.file_name));
    }
    const Scale scale{calibration ? std::optional(calibration->spl_offset_db()) : std::nullopt};
    const auto warnings = floor_warnings(limits, scale);
    for (const std::string& w : warnings) {
        fmt::print(stderr, "mictool: warning: {}: {}\n", limits.file_name, w);
    }
    const auto segments = plan_segments(limits.phases, limits.blocks, o.source, o.station);
    check_inputs(o);
    // Opened before the device is measured, so that a database that cannot be written stops
    // the test before the operator's time is spent.
    RunRecorder recorder(o.station.database, o.station.spool.empty()
                                                 ? default_spool(o.station.database)
                                                 : o.station.spool);

    const PhaseReadings read =
        read_phases(segments, limits.blocks, o.station.device, limits.tone_hz);
    if (read.cut_short) {
        fmt::print(stderr, "mictool: {}\n", read.cut_short->message);
        return read.cut_short->exit_code;
    }
    const Verdict verdict = judge(limits, read.readings, scale);
    // Recorded once: in the store, or kept in the spool when the store cannot take it now.
    const Recording recording = recorder.record(record_of(o, limits, calibration, verdict));

    ScreenFacts facts;
    facts.device = o.station.device;
    facts.limits = &limits;
    facts.calibration = calibration ? &*calibration : nullptr;
    facts.verdict = &verdict;
    facts.warnings = warnings;
    facts.record = recording.id;
    facts.database = recording.id != 0 ? o.station.database : recorder.spool_path();
    facts.waiting = recording.waiting;
    facts.colour = ::isatty(STDOUT_FILENO) != 0;
    const std::string screen = operator_screen(facts);
    if (std::fwrite(screen.data(), 1, screen.size(), stdout) != screen.size() ||
        std::fflush(stdout) != 0) {
        // The run is recorded: the exit code says so (and the verdict), so that nobody
        // tests the device again for a record it already has. The screen that could not be
        // written is dropped, or the program's last flush would fail on it again with 73.
        __fpurge(stdout);
        std::clearerr(stdout);
        fmt::print(stderr, "mictool: cannot show the verdict; the run is {}\n",
                   recording.id != 0 ? fmt::format("recorded as run {}", recording.id)
                                     : "kept in " + recorder.spool_path());
    }
    return verdict.pass ? kExitOk : kExitLimitFailed;
}

} // namespace mictool::station
