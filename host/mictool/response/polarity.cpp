/*
 * Turns the two phases fitted in a block into one angle that does not depend on where in the
 * stimulus the block begins. The caller asks hears_polarity_stimulus first and passes the blocks
 * it accepts to PolarityMeter::add, which sums their angles as unit vectors. reading() takes the
 * mean angle from the sum's direction and the spread from its length.
 */
#include "polarity.h"

#include <array>
#include <cmath>
#include <numbers>

#include "block_analysis.h"
#include "board_response.h"
#include "faults.h"
#include "least_squares.h"

namespace mictool::response {
namespace {

constexpr double kPi = std::numbers::pi;

// Least squares of x[n] = sum of a_k cos(w_k n) + b_k sin(w_k n), k = 1, 2 (w_2 = 2 w_1).
std::array<double, 4> fit_two_sines(const std::vector<double>& x, double w) {
    return least_squares<4>(x, [&](std::size_t n) {
        const double t = static_cast<double>(n);
        return std::array<double, 4>{std::cos(w * t), std::sin(w * t), std::cos(2 * w * t),
                                     std::sin(2 * w * t)};
    });
}

} // namespace

double polarity_degrees(double radians) {
    // The result lies above -90 and up to 270: -89 stays, -90 becomes 270 and -180 becomes 180.
    // Angles scattered around 180 so stay together, and normal() needs just one comparison with
    // 90.
    double d = std::remainder(radians * 180 / kPi, 360.0); // -180 to 180
    return d <= -90 ? d + 360 : d;
}

bool hears_polarity_stimulus(const Block& block, const PolarityPlan& plan) {
    const AnalysisSettings settings;
    const Metrics m = measure(block_spectrum(block, settings), settings);
    if (m.tone_margin_db < kToneMarginDb ||
        std::abs(m.tone_hz - plan.fundamental_hz) > step_window_hz()) {
        return false;
    }
    for (const Harmonic& h : m.harmonic) {
        // A second harmonic without power has no level to compare, so it ends in the false below.
        if (h.order == 2 && h.power > 0) {
            return std::abs(to_db(h.power / m.tone) - plan.second_db) <= 10;
        }
    }
    return false;
}

double block_polarity_angle(const Block& block, const PolarityPlan& plan) {
    const AnalysisSettings settings;
    const std::vector<double> x = settled(block, settings.skip);
    const double f = plan.fundamental_hz;
    const auto s = fit_two_sines(x, 2 * kPi * f / kPcmRate);
    // a cos(wn) + b sin(wn) = A cos(wn + phi) with phi = atan2(-b, a).
    const double phi1 = std::atan2(-s[1], s[0]) - std::arg(board_response(f));
    const double phi2 = std::atan2(-s[3], s[2]) - std::arg(board_response(2 * f));
    // A delay that moves phi1 by 0.5 rad moves phi2 by 1.0, and 1.0 - 2 * 0.5 = 0. Inverted
    // samples add pi to both: pi - 2 pi = -pi, read as 180 degrees.
    return polarity_degrees(phi2 - 2 * phi1 - plan.phase_deg * kPi / 180);
}

void PolarityMeter::add(const Block& block) {
    sum_ += std::polar(1.0, block_polarity_angle(block, plan_) * kPi / 180);
    ++blocks_;
}

std::optional<PolarityReading> PolarityMeter::reading() const {
    if (blocks_ == 0) {
        return std::nullopt;
    }
    PolarityReading r;
    r.blocks = blocks_;
    r.angle_deg = polarity_degrees(std::arg(sum_));
    // Rounding may push the mean length just above 1, which would put a negative number under the
    // root below.
    const double length = std::min(1.0, std::abs(sum_) / blocks_);
    // Two blocks 90 degrees apart have length 0.707 and so a spread of about 48 degrees. The floor
    // of 1e-12 keeps the logarithm finite when the vectors cancel.
    r.spread_deg = std::sqrt(-2 * std::log(std::max(length, 1e-12))) * 180 / kPi;
    return r;
}

} // namespace mictool::response
