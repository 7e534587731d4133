/*
 * Works out the best readings the station's own noise and distortion allow, and compares a
 * device's limits with them. The ratios depend on the tone's level, so floor_warnings first
 * settles the loudest tone a passing device may give, then derives each ceiling or floor from it.
 * Limits are converted to the measured unit before they are compared. The figures all come from
 * kStationFloor, so a change there moves both the warnings and the floor text.
 */
#include "station_floor.h"

#include <cmath>

#include <fmt/format.h>

namespace mictool::station {
namespace {

// 3 dB: the station's own share is at least half of the reading.
constexpr double kMarginDb = 3.0;

// Decibels of an amplitude ratio, hence the 20: 0.04 % plus 3 dB is 0.04 * 1.413, about 0.057 %.
double percent_plus_db(double percent, double db) {
    return percent * std::pow(10.0, db / 20.0);
}

// The level a passing device's tone reads at best: the sensitivity's upper limit, or the
// floor's own tone without one.
double loudest_tone_dbfs(const LimitsFile& limits, const Scale& scale) {
    // A louder tone raises the SNR ceilings and lowers the THD+N floor, so the loudest one allowed
    // is the case kindest to the limits.
    if (const Limit* s = limits.find(Quantity::sensitivity); s && s->max) {
        if (auto dbfs = to_measured_unit(*s->max, Quantity::sensitivity, s->unit, scale)) {
            return *dbfs;
        }
    }
    return kStationFloor.tone_dbfs;
}

// Empty when the quantity has no limit, when the limit lacks this side, or when the conversion
// gives no value; the caller then skips that check.
std::optional<double> bound(const LimitsFile& limits, Quantity q, bool upper, const Scale& scale) {
    const Limit* l = limits.find(q);
    if (l == nullptr) {
        return std::nullopt;
    }
    const auto value = upper ? l->max : l->min;
    if (!value) {
        return std::nullopt;
    }
    return to_measured_unit(*value, q, l->unit, scale);
}

} // namespace

double snr_ceiling_db(double tone_dbfs) {
    // Each dB off the tone is a dB off the ratio: at -32 dBFS, 57.9 - 6 = 51.9 dB.
    return kStationFloor.snr_db + (tone_dbfs - kStationFloor.tone_dbfs);
}

double datasheet_snr_ceiling_db(double tone_dbfs) {
    return tone_dbfs - kStationFloor.noise_a_dbfs;
}

double thd_n_floor_percent(double tone_dbfs) {
    // Both terms are powers relative to the tone, so they add before the root: at -26 dBFS,
    // 1.62e-6 + 1.6e-7 gives about 0.133 %.
    const double noise = std::pow(10.0, -snr_ceiling_db(tone_dbfs) / 10.0);
    const double distortion = std::pow(kStationFloor.thd_percent / 100.0, 2);
    return 100.0 * std::sqrt(noise + distortion);
}

std::vector<std::string> floor_warnings(const LimitsFile& limits, const Scale& scale) {
    const double tone = loudest_tone_dbfs(limits, scale);
    std::vector<std::string> warnings;
    // Dereferences the limit it looks up, so it may be called only once bound has returned a value
    // for that quantity.
    const auto warn = [&](Quantity q, const std::string& station) {
        warnings.push_back(fmt::format("{}: the limit {} is within {} dB of what the station "
                                       "itself reads ({}): good devices may fail on the "
                                       "station's own noise",
                                       key(q), bounds_text(*limits.find(q)), kMarginDb, station));
    };
    if (auto max = bound(limits, Quantity::noise, true, scale);
        max && *max < kStationFloor.noise_a_dbfs + kMarginDb) {
        warn(Quantity::noise, fmt::format("{:.1f} dBFS(A)", kStationFloor.noise_a_dbfs));
    }
    // A minimum is compared with the ceiling less the margin: for a tone at -26 dBFS, an SNR limit
    // of 55 dB is above 57.9 - 3 = 54.9 and draws a warning.
    if (auto min = bound(limits, Quantity::snr, false, scale);
        min && *min > snr_ceiling_db(tone) - kMarginDb) {
        warn(Quantity::snr, fmt::format("{:.1f} dB at {:.1f} dBFS", snr_ceiling_db(tone), tone));
    }
    if (auto min = bound(limits, Quantity::datasheet_snr, false, scale);
        min && *min > datasheet_snr_ceiling_db(tone) - kMarginDb) {
        warn(Quantity::datasheet_snr,
             fmt::format("{:.1f} dB at {:.1f} dBFS", datasheet_snr_ceiling_db(tone), tone));
    }
    if (auto max = bound(limits, Quantity::thd, true, scale);
        max && *max < percent_plus_db(kStationFloor.thd_percent, kMarginDb)) {
        warn(Quantity::thd, fmt::format("{:.3g} %", kStationFloor.thd_percent));
    }
    if (auto max = bound(limits, Quantity::thd_n, true, scale);
        max && *max < percent_plus_db(thd_n_floor_percent(tone), kMarginDb)) {
        warn(Quantity::thd_n,
             fmt::format("{:.3g} % at {:.1f} dBFS", thd_n_floor_percent(tone), tone));
    }
    return warnings;
}

std::string floor_text() {
    return fmt::format("station floor: noise {:.1f} dBFS(A) idle; SNR {:.1f} dB, THD {:.3g} % "
                       "for a tone at {:.1f} dBFS",
                       kStationFloor.noise_a_dbfs, kStationFloor.snr_db, kStationFloor.thd_percent,
                       kStationFloor.tone_dbfs);
}

} // namespace mictool::station
