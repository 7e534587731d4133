// The calibration file: what a tone of known sound pressure reads, so that levels read in dBFS
// can also be given in dB SPL (re 20 uPa).
//
//   dbfs_per_pa = -26.2      the level in dBFS of a 1 Pa (93.98 dB SPL) tone at `frequency`
//   frequency = 1000.0       Hz, the calibrator's tone as measured
//   reference_spl = 94.0     dB SPL, what the calibrator made
//   level_dbfs = -26.2       dBFS, what it read
//   date = "2025-01-01T00:00:00Z"
//   tool_version = "0.1.0"
//   calibrator_id = "CAL-17"     the calibrator (optional, as the fields below: files written
//   uncertainty_db = 0.15        before them still read, with no uncertainty and no names);
//                                its stated expanded uncertainty (k = 2) in dB
//   station = "bench-1"          where and by whom the calibration was made
//   operator = "ann"
//   reference_sensitivity = -26.0  dBFS/Pa: the microphone read was a reference of this known
//                                sensitivity, and reference_spl is the level it found (optional)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mictool::station {

// 1 Pa in dB SPL: 20 log10(1 / 20e-6).
inline constexpr double kPascalDbSpl = 93.97940008672037;

struct Calibration {
    double dbfs_per_pa = 0;
    double frequency_hz = 0;
    double reference_spl = 0;
    double level_dbfs = 0;
    std::string date_utc;
    std::string tool_version;
    std::string calibrator_id;
    double uncertainty_db = 0; // the calibrator's stated expanded uncertainty (k = 2)
    std::string station;
    std::string operator_name;
    std::optional<double> reference_sensitivity; // dBFS/Pa, when a reference microphone was read
    std::string text;                            // the file's text, as written or read

    // dB SPL = dBFS + spl_offset_db().
    double spl_offset_db() const { return kPascalDbSpl - dbfs_per_pa; }
};

// Who made a calibration, with what, where and when.
struct CalibrationSource { // members default-initialised: name only those you give

    std::string date_utc{};
    std::string tool_version{};
    std::string calibrator_id{};
    double uncertainty_db = 0;
    std::string station{};
    std::string operator_name{};
    std::optional<double> reference_sensitivity{};
};

// The calibration from a calibrator tone of `reference_spl` read at `level_dbfs`, with its text.
Calibration make_calibration(double level_dbfs, double frequency_hz, double reference_spl,
                             const CalibrationSource& source);

// Reads the text of a calibration file; a ToolError (usage) naming the file, line and key.
Calibration parse_calibration(std::string_view text, const std::string& file_name);

// Reads a calibration file (66 when it cannot be read).
Calibration load_calibration(const std::string& path);

// The offset from dBFS to dB SPL of the calibration file at `path`; nothing for an empty path.
std::optional<double> spl_offset_of(const std::string& path);

} // namespace mictool::station
