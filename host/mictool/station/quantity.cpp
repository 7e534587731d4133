/*
 * Holds the tables that tie each quantity to its key, label, units and phases, and converts values
 * between units. Lookups by enum index straight into the tables, while lookups by name search them
 * and give nothing for an unknown name. Both conversions take the first unit in a quantity's list
 * as the measured one, so the order of those lists matters as much as the order of the rows.
 */
#include "quantity.h"

#include <cmath>

namespace mictool::station {
namespace {

struct Info {
    const char* key;
    const char* label;
    std::span<const Unit> units;
    std::span<const Phase> phases;
};

// The first entry of each unit list is the unit measured in; putting another first would change
// what both conversions return unchanged.
constexpr Unit kLevelUnits[] = {Unit::dbfs, Unit::db_spl};
constexpr Unit kHz[] = {Unit::hz};
constexpr Unit kRatioUnits[] = {Unit::percent, Unit::db};
constexpr Unit kDb[] = {Unit::db};
constexpr Unit kDegree[] = {Unit::degree};
constexpr Phase kTone[] = {Phase::tone};
constexpr Phase kIdle[] = {Phase::idle};
constexpr Phase kBoth[] = {Phase::tone, Phase::idle};
constexpr Phase kPolarity[] = {Phase::polarity};
constexpr Phase kResponse[] = {Phase::response};

// Rows stand in the order of Quantity, because info() uses the enum's value as the index. A
// quantity inserted in the enum needs its row at the same place.
constexpr std::array<Info, kQuantities> kInfo = {{
    {"sensitivity", "sensitivity", kLevelUnits, kTone},
    {"frequency", "frequency", kHz, kTone},
    {"thd", "THD", kRatioUnits, kTone},
    {"thd_n", "THD+N", kRatioUnits, kTone},
    {"snr", "SNR (tone)", kDb, kTone},
    {"noise", "noise (A)", kLevelUnits, kIdle},
    {"datasheet_snr", "datasheet SNR", kDb, kBoth},
    {"polarity", "polarity", kDegree, kPolarity},
    {"response", "response", kDb, kResponse},
}};

// Indexed by Unit's value and, in unit_from_name, cast back from the index, so the order must
// match the enum both ways.
constexpr std::array<const char*, 6> kUnitNames = {"dBFS", "dB SPL", "Hz", "%", "dB", "deg"};
constexpr std::array<const char*, 4> kPhaseNames = {"tone", "idle", "response", "polarity"};

const Info& info(Quantity q) {
    return kInfo[static_cast<int>(q)];
}

} // namespace

const char* key(Quantity q) {
    return info(q).key;
}
const char* label(Quantity q) {
    return info(q).label;
}
const char* phase_name(Phase p) {
    return kPhaseNames[static_cast<int>(p)];
}
const char* unit_name(Unit u) {
    return kUnitNames[static_cast<int>(u)];
}
std::span<const Unit> units_of(Quantity q) {
    return info(q).units;
}
std::span<const Phase> phases_of(Quantity q) {
    return info(q).phases;
}

// Searches kAllQuantities, which leaves the response out: "response" has a key in the table but
// gives nullopt here.
std::optional<Quantity> quantity_from_key(std::string_view name) {
    for (Quantity q : kAllQuantities) {
        if (name == key(q)) {
            return q;
        }
    }
    return std::nullopt;
}

std::optional<Unit> unit_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kUnitNames.size(); ++i) {
        if (name == kUnitNames[i]) {
            return static_cast<Unit>(i);
        }
    }
    return std::nullopt;
}

std::optional<Phase> phase_from_name(std::string_view name) {
    for (Phase p : kPhases) {
        if (name == phase_name(p)) {
            return p;
        }
    }
    return std::nullopt;
}

// The unit must be one of units_of(q), which is not checked: what is neither the first unit nor dB
// SPL is taken as percent to dB. So 1 % gives 20 log10(0.01) = -40 dB, and 0 % gives minus
// infinity. With an offset of 120 dB, -30 dBFS gives 90 dB SPL.
std::optional<double> convert(double measured, Quantity q, Unit unit, const Scale& scale) {
    if (unit == units_of(q).front()) {
        return measured;
    }
    if (unit == Unit::db_spl) {
        if (!scale.spl_offset_db) {
            return std::nullopt;
        }
        return measured + *scale.spl_offset_db;
    }
    // A distortion ratio in % as an amplitude ratio in dB.
    return 20.0 * std::log10(measured / 100.0);
}

// Undoes convert under the same precondition: -40 dB gives 100 * 10^(-2) = 1 %, and 90 dB SPL with
// an offset of 120 dB gives -30 dBFS.
std::optional<double> to_measured_unit(double value, Quantity q, Unit unit, const Scale& scale) {
    if (unit == units_of(q).front()) {
        return value;
    }
    if (unit == Unit::db_spl) {
        if (!scale.spl_offset_db) {
            return std::nullopt;
        }
        return value - *scale.spl_offset_db;
    }
    return 100.0 * std::pow(10.0, value / 20.0);
}

} // namespace mictool::station
