// What a limits file asks of the calibration its levels in dB SPL are measured with:
//
//   calibration_max_age = "30d"   the oldest calibration a test takes, in hours ("8h") or days
//                                 ("30d", "1.5d"); optional: any age
//   calibration_max_drift = 0.5   dB a calibration check may find before the runs since the last
//                                 good check are marked suspect (optional, 0.5)
//
// and a calibration that does not serve the limits: made at another frequency than their tone,
// or older than their bound.
#pragma once

#include <optional>
#include <string>

#include "calibration.h"
#include "toml_fields.h"

namespace mictool::station {

inline constexpr double kDefaultMaxDriftDb = 0.5;

struct CalibrationRules {
    std::optional<double> max_age_s;
    std::string max_age_text; // as the file gives it
    double max_drift_db = kDefaultMaxDriftDb;
};

// Seconds in "8h", "30d", "1.5d"; nothing for anything else.
std::optional<double> duration_seconds(const std::string& text);

// The rules from the limits file's top level; a ToolError (usage) naming the key.
CalibrationRules read_calibration_rules(const Fields& top);

struct LimitsFile;

// Throws ToolError (usage) when `c` cannot serve limits in dB SPL: its frequency is outside the
// limits' tone frequency and tolerance, or it is older at `now_utc` than the rules allow.
void check_calibration_serves(const LimitsFile& limits, const Calibration& c,
                              const std::string& now_utc, const std::string& calibration_file);

} // namespace mictool::station
