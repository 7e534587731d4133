// mictool calibrate: a calibrator's tone of known sound pressure read from the board becomes a
// calibration file, the scale from dBFS to dB SPL. With --reference-sensitivity the microphone
// read is a reference of known sensitivity, and the tone's level is what it finds.
#include <cmath>

#include <fmt/format.h>

#include "calibration.h"
#include "calibration_checks.h"
#include "calibrator_tone.h"
#include "command_line.h"
#include "exit_status.h"
#include "file_writers.h"
#include "limits_file.h"
#include "station_commands.h"
#include "tool_error.h"
#include "utc_time.h"

namespace mictool::station {
namespace {

// The drift to the hundredths it is printed with, a drift that rounds to nothing as +0.00 rather
// than -0.00 (adding +0 turns IEEE's negative zero into positive zero).
double printed_drift(double db) {
    return std::round(db * 100) / 100 + 0.0;
}

CalibrationSource source_of(const CalibrateOptions& o) {
    CalibrationSource source;
    source.date_utc = utc_now();
    source.tool_version = host_tools::version();
    source.calibrator_id = o.calibrator_id;
    source.uncertainty_db = o.calibrator_uncertainty_db;
    source.station = o.station;
    source.operator_name = o.operator_name;
    source.reference_sensitivity = o.reference_sensitivity;
    return source;
}

// The calibrator measured again against the calibration: the drift recorded in the store, and
// beyond its bound the runs since the last good check marked suspect.
int check_calibration(const CalibrateOptions& o) {
    const Calibration c = load_calibration(o.check);
    const double max_drift =
        o.limits.empty()
            ? kDefaultMaxDriftDb
            : parse_limits(read_text_file(o.limits), o.limits).calibration.max_drift_db;
    ResultsDb db(o.database, ResultsDb::Access::record);
    const CalibratorTone tone = read_calibrator_tone(o.source, c.frequency_hz);
    CheckRecord check;
    check.time_utc = utc_now();
    check.station = o.station;
    check.operator_name = o.operator_name;
    check.calibration_text = c.text;
    check.level_dbfs = tone.level_dbfs;
    check.drift_db = tone.level_dbfs - c.level_dbfs;
    check.max_drift_db = max_drift;
    const CheckOutcome outcome = record_check(db, check);
    fmt::print("check {}: the calibrator reads {:.2f} dBFS at {:.2f} Hz, {:+.2f} dB since the "
               "calibration of {} (bound {:.2f} dB): {}\n",
               outcome.id, tone.level_dbfs, tone.frequency_hz, printed_drift(check.drift_db),
               c.date_utc, max_drift, outcome.good ? "good" : "DRIFTED");
    if (outcome.good) {
        return host_tools::kExitOk;
    }
    std::string ids;
    for (const std::int64_t id : outcome.suspect) {
        ids += fmt::format("{}{}", ids.empty() ? "" : " ", id);
    }
    fmt::print("{} runs since the last good check marked suspect{}{}: calibrate again, then "
               "retest them or confirm them (mictool results --confirm-suspect ID ... --by "
               "NAME)\n",
               outcome.suspect.size(), ids.empty() ? "" : ": ", ids);
    return host_tools::kExitLimitFailed;
}

} // namespace

int run_calibrate(const CalibrateOptions& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    if (!o.check.empty()) {
        return check_calibration(o);
    }
    OutputFile out(o.out);
    const CalibratorTone tone = read_calibrator_tone(o.source, o.calibrator_hz);
    // A reference microphone of known sensitivity tells the tone's level instead.
    const double spl = o.reference_sensitivity
                           ? tone.level_dbfs - *o.reference_sensitivity + kPascalDbSpl
                           : o.reference_spl;
    const Calibration c = make_calibration(tone.level_dbfs, tone.frequency_hz, spl, source_of(o));
    out.write(c.text);
    out.close();
    fmt::print("calibration: {:.2f} dBFS at {:.2f} Hz is {:.1f} dB SPL: {:.3f} dBFS/Pa (steady "
               "within {:.3f} dB, SNR {:.1f} dB), written to {}\n",
               c.level_dbfs, c.frequency_hz, c.reference_spl, c.dbfs_per_pa, tone.spread_db,
               tone.snr_db, o.out);
    return host_tools::kExitOk;
}

} // namespace mictool::station
