// mictool calibrate: a calibrator's tone of known sound pressure read from the board becomes a
// calibration file, the scale from dBFS to dB SPL. With --reference-sensitivity the microphone
// read is a reference of known sensitivity, and the tone's level is what it finds.
#include <fmt/format.h>

#include "calibration.h"
#include "calibrator_tone.h"
#include "command_line.h"
#include "exit_status.h"
#include "file_writers.h"
#include "station_commands.h"
#include "tool_error.h"
#include "utc_time.h"

namespace mictool::station {
namespace {

CalibrationSource source_of(const Options& o) {
    CalibrationSource source;
    source.date_utc = utc_now();
    source.tool_version = host_tools::version();
    source.calibrator_id = o.station.calibrator_id;
    source.uncertainty_db = o.station.calibrator_uncertainty_db;
    source.station = o.station.station;
    source.operator_name = o.station.operator_name;
    source.reference_sensitivity = o.station.reference_sensitivity;
    return source;
}

} // namespace

int run_calibrate(const Options& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    OutputFile out(o.out);
    const CalibratorTone tone = read_calibrator_tone(o.source, o.station.calibrator_hz);
    // A reference microphone of known sensitivity tells the tone's level instead.
    const double spl = o.station.reference_sensitivity
                           ? tone.level_dbfs - *o.station.reference_sensitivity + kPascalDbSpl
                           : o.station.reference_spl;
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
