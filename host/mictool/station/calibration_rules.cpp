/*
 * Reads the limits file's rules on the age and drift of a calibration, and refuses a calibration
 * that does not meet the limits. read_calibration_rules turns the age text into seconds with
 * duration_seconds and keeps the text for messages; check_calibration_serves later compares a
 * calibration's tone and age with the limits. Both rules are optional, and the first failure ends
 * the work with an exception.
 */
#include "calibration_rules.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "exit_status.h"
#include "limits_file.h"
#include "tool_error.h"
#include "utc_time.h"

namespace mictool::station {
namespace {

constexpr double kSecondsPerHour = 3600;
constexpr double kHoursPerDay = 24;
// A calibration kept longer than ten years is no rule; the bound also keeps the sums finite.
constexpr double kMaxAgeDays = 3650;
constexpr double kMaxDriftDb = 10;

} // namespace

std::optional<double> duration_seconds(const std::string& text) {
    // The shortest form is one digit and a unit, as in "8h".
    if (text.size() < 2 || text.size() > 16) {
        return std::nullopt;
    }
    const char unit = text.back();
    const std::string number = text.substr(0, text.size() - 1);
    // Only digits and points reach strtod, which would otherwise also take signs, exponents,
    // spaces, hexadecimal and words such as "inf".
    if ((unit != 'h' && unit != 'd') ||
        number.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double n = std::strtod(number.c_str(), &end);
    // Catches what the character test lets by: "1.2.3d" stops at the second point, "." converts
    // nothing, and "0h" is not above 0.
    if (end != number.c_str() + number.size() || !(n > 0)) {
        return std::nullopt;
    }
    // "8h" gives 28800 s, "1.5d" gives 129600 s and "30d" gives 2592000 s.
    return n * kSecondsPerHour * (unit == 'd' ? kHoursPerDay : 1);
}

CalibrationRules read_calibration_rules(const Fields& top) {
    CalibrationRules rules;
    if (top.has("calibration_max_age")) {
        rules.max_age_text = top.string("calibration_max_age");
        rules.max_age_s = duration_seconds(rules.max_age_text);
        // A text that does not parse and one that is too long fail alike. "3650d" and "87600h" are
        // the same 315360000 s and both still pass.
        if (!rules.max_age_s || *rules.max_age_s > kMaxAgeDays * kHoursPerDay * kSecondsPerHour) {
            top.fail("calibration_max_age",
                     fmt::format("give hours or days, such as \"8h\" or \"30d\", up to {:g} days",
                                 kMaxAgeDays));
        }
    }
    if (top.has("calibration_max_drift")) {
        rules.max_drift_db = top.number("calibration_max_drift");
        // Written as a negated range so that a NaN, for which each comparison is false, is refused
        // too.
        if (!(rules.max_drift_db > 0 && rules.max_drift_db <= kMaxDriftDb)) {
            top.fail("calibration_max_drift",
                     fmt::format("give more than 0 and at most {:g} dB", kMaxDriftDb));
        }
    }
    return rules;
}

void check_calibration_serves(const LimitsFile& limits, const Calibration& c,
                              const std::string& now_utc, const std::string& calibration_file) {
    // Always throws, so the tone is judged before the age and only the first reason is reported.
    const auto refuse = [&](const std::string& why) {
        throw host_tools::ToolError(
            host_tools::kExitUsage,
            fmt::format("{}: cannot serve {}: {}", calibration_file, limits.file_name, why));
    };
    // The frequency matters only to limits with a tone phase. A difference equal to the tolerance
    // passes.
    if (limits.has_phase(Phase::tone) &&
        std::abs(c.frequency_hz - limits.tone_hz) > limits.tolerance_hz) {
        refuse(fmt::format("made at {:.1f} Hz, and the limits' tone is {:.1f} +- {:g} Hz: "
                           "calibrate at the limits' tone",
                           c.frequency_hz, limits.tone_hz, limits.tolerance_hz));
    }
    const auto made = utc_seconds(c.date_utc);
    const auto now = utc_seconds(now_utc);
    // Age is judged only when the limits set one and both times can be read. Under "30d", a
    // calibration exactly 30 days old still serves, and one second more refuses it.
    if (limits.calibration.max_age_s && made && now &&
        double(*now - *made) > *limits.calibration.max_age_s) {
        refuse(fmt::format("made {}, {:.1f} days ago, and the limits take one at most {} old: "
                           "calibrate again",
                           c.date_utc, double(*now - *made) / (kHoursPerDay * kSecondsPerHour),
                           limits.calibration.max_age_text));
    }
}

} // namespace mictool::station
