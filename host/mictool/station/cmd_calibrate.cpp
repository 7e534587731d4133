// mictool calibrate: a calibrator's tone of known sound pressure read from the board becomes a
// calibration file, the scale from dBFS to dB SPL.
#include <fmt/format.h>

#include "calibration.h"
#include "command_line.h"
#include "exit_status.h"
#include "outputs.h"
#include "phase_analysis.h"
#include "station_commands.h"
#include "tool_error.h"
#include "utc_time.h"

namespace mictool::station {

int run_calibrate(const Options& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    OutputFile out(o.out);
    PhaseBlocks blocks(Phase::tone);
    Handlers handlers;
    handlers.accepted = [&](const Block& block) { blocks.add(block); };
    handlers.rejected = [&](const Rejection&) { blocks.reject(); };
    Tally tally;
    const StopReason stop = run_session(o.source, handlers, tally);
    if (stop == StopReason::interrupted || stop == StopReason::port_lost) {
        throw host_tools::ToolError(stop == StopReason::port_lost ? host_tools::kExitIoError
                                                                  : host_tools::kExitInterrupted,
                                    fmt::format("{}: no calibration written", stop_name(stop)));
    }
    const PhaseReading reading = analyse_phase(Phase::tone, blocks, o.source.max_blocks);
    if (!reading.faults.empty() || !reading.tone) {
        const Fault& f = reading.faults.front();
        throw host_tools::ToolError(reading.accepted == 0 ? host_tools::kExitNoData
                                                          : host_tools::kExitLimitFailed,
                                    fmt::format("cannot calibrate: {}: {}", f.name, f.detail));
    }
    CalibrationSource source;
    source.date_utc = utc_now();
    source.tool_version = host_tools::version();
    source.calibrator_id = o.station.calibrator_id;
    source.uncertainty_db = o.station.calibrator_uncertainty_db;
    source.station = o.station.station;
    source.operator_name = o.station.operator_name;
    const Calibration c = make_calibration(reading.tone->level_dbfs(), reading.tone->tone_hz,
                                           o.station.reference_spl, source);
    out.write(c.text);
    out.close();
    fmt::print("calibration: {:.2f} dBFS at {:.2f} Hz is {:.1f} dB SPL: {:.3f} dBFS/Pa, written "
               "to {}\n",
               c.level_dbfs, c.frequency_hz, c.reference_spl, c.dbfs_per_pa, o.out);
    return host_tools::kExitOk;
}

} // namespace mictool::station
