// What a production test measures, in which phase, and the units its limits may be given in.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mictool::station {

enum class Phase { tone, idle, response, polarity };
inline constexpr std::array kPhases = {Phase::tone, Phase::idle, Phase::response, Phase::polarity};

// The measured quantities, in the order the operator's screen lists them. The response is read
// at each of its steps (a row per step, verdict.h) and is not among kAllQuantities; the polarity
// is phi2 - 2 phi1 of its stimulus (response/polarity.h), within +-90 degrees when right.
enum class Quantity {
    sensitivity,
    frequency,
    thd,
    thd_n,
    snr,
    noise,
    datasheet_snr,
    polarity,
    response
};
inline constexpr int kQuantities = 9;
inline constexpr std::array kAllQuantities = {
    Quantity::sensitivity, Quantity::frequency, Quantity::thd,           Quantity::thd_n,
    Quantity::snr,         Quantity::noise,     Quantity::datasheet_snr, Quantity::polarity};

enum class Unit { dbfs, db_spl, hz, percent, db, degree };

// The key in limits files, the database and exports: "sensitivity", "thd_n", ...
const char* key(Quantity q);
// The name on the operator's screen: "sensitivity", "THD+N", ...
const char* label(Quantity q);
const char* phase_name(Phase p);
// As written in limits files: "dBFS", "dB SPL", "Hz", "%", "dB", "deg".
const char* unit_name(Unit u);

std::optional<Quantity> quantity_from_key(std::string_view key);
std::optional<Unit> unit_from_name(std::string_view name);
std::optional<Phase> phase_from_name(std::string_view name);

// The units a limit of the quantity may be given in; the first is the one it is measured in.
std::span<const Unit> units_of(Quantity q);
// The phases whose blocks the quantity is measured from.
std::span<const Phase> phases_of(Quantity q);

// Levels in dB SPL need the calibration: dB SPL = dBFS + spl_offset_db.
struct Scale {
    std::optional<double> spl_offset_db;
    double spl_uncertainty_db = 0; // the offset's stated expanded uncertainty (k = 2)
};

// A value measured in the quantity's first unit, expressed in `unit` (a dB SPL level needs the
// scale's offset; nothing without it).
std::optional<double> convert(double measured, Quantity q, Unit unit, const Scale& scale);
// The inverse: a value given in `unit` as the quantity is measured (dBFS, %).
std::optional<double> to_measured_unit(double value, Quantity q, Unit unit, const Scale& scale);

} // namespace mictool::station
