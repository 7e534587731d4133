#include "uncertainty.h"

#include <array>
#include <cmath>

namespace mictool::station {
namespace {

// The repeatability the limits state for `series`, in the unit of its limit: the datasheet SNR's
// tone share is the level's, in dB whichever unit the sensitivity is limited in.
std::optional<double> stated_for(const LimitsFile* limits, Quantity series) {
    const Limit* limit = limits ? limits->find(series) : nullptr;
    return limit ? limit->repeatability : std::nullopt;
}

const PhaseReading* reading_of(const std::vector<PhaseReading>& readings, Phase phase) {
    for (const PhaseReading& r : readings) {
        if (r.phase == phase) {
            return &r;
        }
    }
    return nullptr;
}

// The quantity whose per-block values carry `q`'s spread in `phase`: the datasheet SNR's tone
// phase knows no noise yet, so its share there is the level's.
Quantity series_of(Quantity q, Phase phase) {
    return q == Quantity::datasheet_snr && phase == Phase::tone ? Quantity::sensitivity : q;
}

} // namespace

double t_95(double dof) {
    // Two-sided 95 % points of Student's t (0.975 quantiles) for 1 to 30 degrees of freedom.
    static constexpr std::array<double, 30> kT = {
        12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
        2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
        2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    if (dof > static_cast<double>(kT.size())) {
        return 1.960 +
               2.46 / dof; // within 0.001 of the table beyond 30 (2.000 at 60, 1.980 at 120)
    }
    // Effective degrees of freedom are truncated to the integer below (the conservative side).
    const auto whole = static_cast<std::size_t>(std::max(1.0, std::floor(dof)));
    return kT[whole - 1];
}

std::optional<BlockSpread> block_spread(const std::vector<Values>& per_block, Quantity q, Unit unit,
                                        const Scale& scale, std::optional<double> stated) {
    std::vector<double> xs;
    for (const Values& v : per_block) {
        const auto& b = v[static_cast<int>(q)];
        const auto x = b ? convert(*b, q, unit, scale) : std::nullopt;
        if (x && std::isfinite(*x)) {
            xs.push_back(*x);
        }
    }
    if (xs.empty() || (xs.size() < 2 && !stated)) {
        return std::nullopt;
    }
    const double n = static_cast<double>(xs.size());
    double mean = 0;
    for (double x : xs) {
        mean += x / n;
    }
    double squares = 0;
    for (double x : xs) {
        squares += (x - mean) * (x - mean);
    }
    const double own = xs.size() < 2 ? 0 : squares / (n - 1);
    if (stated && *stated * *stated >= own) {
        return BlockSpread{*stated * *stated, std::numeric_limits<double>::infinity(), xs.size()};
    }
    return BlockSpread{own, n - 1, xs.size()};
}

int printed_decimals(Unit unit) {
    return unit == Unit::percent ? 4 : 2;
}

namespace {

// A rectangular distribution over the printed value's last digit.
double resolution_of(Unit unit) {
    return std::pow(10.0, -printed_decimals(unit)) / std::sqrt(12.0);
}

} // namespace

double UncertaintyBudget::combined() const {
    return std::sqrt(type_a * type_a + calibration * calibration + resolution * resolution);
}

double UncertaintyBudget::coverage() const {
    // Welch-Satterthwaite with the stated terms taken as exactly known (infinite freedom).
    const double uc = combined();
    const double a4 = type_a * type_a * type_a * type_a;
    const double effective = a4 > 0 && std::isfinite(dof) ? uc * uc * uc * uc / (a4 / dof) : dof;
    return std::max(2.0, t_95(effective));
}

double UncertaintyBudget::expanded() const {
    return coverage() * combined();
}

std::optional<UncertaintyBudget> budget_of(Quantity q, Unit unit,
                                           const std::vector<PhaseReading>& readings,
                                           const Scale& scale, const LimitsFile* limits) {
    UncertaintyBudget b;
    double variance = 0;
    double welch = 0; // sum of u_i^4 / dof_i
    for (Phase phase : phases_of(q)) {
        const PhaseReading* r = reading_of(readings, phase);
        const Quantity series = series_of(q, phase);
        // A ratio's share is read in dB whatever the unit: the level's spread in dB SPL is its
        // spread in dBFS.
        const Unit series_unit = series == q ? unit : units_of(series).front();
        const auto spread =
            r ? block_spread(r->per_block, series, series_unit, scale, stated_for(limits, series))
              : std::nullopt;
        if (!spread) {
            return std::nullopt;
        }
        const double of_mean = spread->variance_of_mean();
        variance += of_mean;
        welch += of_mean * of_mean / spread->dof;
    }
    b.type_a = std::sqrt(variance);
    b.dof = welch > 0 ? variance * variance / welch : std::numeric_limits<double>::infinity();
    if (unit == Unit::db_spl) {
        if (!scale.spl_offset_db) {
            return std::nullopt;
        }
        b.calibration = scale.spl_uncertainty_db / 2;
    }
    b.resolution = resolution_of(unit);
    return b;
}

std::optional<UncertaintyBudget> budget_of_step(double standard_error, double dof) {
    if (!(dof >= 1)) {
        return std::nullopt;
    }
    UncertaintyBudget b;
    b.type_a = standard_error;
    b.dof = dof;
    b.resolution = resolution_of(Unit::db);
    return b;
}

} // namespace mictool::station
