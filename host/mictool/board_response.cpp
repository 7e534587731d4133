#include "board_response.h"

#include <cmath>
#include <numbers>

#include "board.h"

namespace mictool {
namespace {

// The converter's third-order sinc of length M = decimation: output n sums
// h[j] d(M n + kWindowEnd - j) over the 3M - 2 coefficients h of (1 + z^-1 + ... + z^-(M-1))^3,
// so it sees the stream centred kWindowEnd - (3M - 3) / 2 bits after the first bit of its block.
constexpr unsigned kM = board::decimation;
static_assert(kM == 64, "the window's end and the 0 dB multiplier below are the factor 64's");
constexpr double kWindowEnd = 54;
constexpr double kDelayBits = (3.0 * kM - 3.0) / 2.0 - kWindowEnd; // 40.5
// At 0 dB the library's multiplier for factor 64 is 2^22 (normalisation 1, shift 10).
constexpr float kUnityMultiplier = 4194304.0f;

// The sinc3 normalised to 1 at DC, at theta radians per bit.
std::complex<double> sinc3(double theta) {
    const double d = theta == 0.0 ? 1.0 : std::sin(kM * theta / 2) / (kM * std::sin(theta / 2));
    return d * d * d * std::polar(1.0, -theta * kDelayBits);
}

// The DC blocker y(n) = a (y(n-1) + x(n) - x(n-1)) at omega radians per PCM sample.
std::complex<double> dc_blocker(double omega) {
    const double a = board::pdm_high_pass_pole;
    const std::complex<double> z_inv = std::polar(1.0, -omega);
    return a * (1.0 - z_inv) / (1.0 - a * z_inv);
}

} // namespace

double converter_gain() {
    // As the library computes it: single precision, powf and roundf.
    const float g = ::powf(10.0f, static_cast<float>(board::pdm_gain_db) / 20.0f);
    return static_cast<double>(::roundf(g * kUnityMultiplier)) / kUnityMultiplier;
}

std::complex<double> board_response(double hz) {
    const double theta = 2 * std::numbers::pi * hz / board::pdm_bit_rate_hz;
    return converter_gain() * sinc3(theta) * dc_blocker(theta * kM);
}

double board_power_gain(double hz) {
    return std::norm(board_response(hz));
}

double folded_power_gain(double hz) {
    const double fs = board::pcm_rate_hz;
    double sum = 0;
    // Up to half the bit rate: what lies above it is the stream's own alias.
    for (unsigned m = 1; m <= kM / 2; ++m) {
        sum += board_power_gain(m * fs - hz) + (m < kM / 2 ? board_power_gain(m * fs + hz) : 0.0);
    }
    return sum;
}

double band_top_hz() {
    static const double top = [] {
        const auto share = [](double hz) { return folded_power_gain(hz) / board_power_gain(hz); };
        const double nyquist = board::pcm_rate_hz / 2;
        if (share(nyquist) <= kMaxFoldedShare) {
            return nyquist;
        }
        // The share grows monotonically from 1 kHz to half the rate: bisect.
        double lo = 1000.0;
        double hi = nyquist;
        for (int i = 0; i < 50; ++i) {
            const double mid = 0.5 * (lo + hi);
            (share(mid) <= kMaxFoldedShare ? lo : hi) = mid;
        }
        return lo;
    }();
    return top;
}

std::vector<double> removed_power_gains(double bin_hz, std::size_t bins) {
    std::vector<double> g(bins, 1.0);
    for (std::size_t k = 1; k < bins; ++k) {
        g[k] = board_power_gain(static_cast<double>(k) * bin_hz);
    }
    return g;
}

std::vector<double> refer_to_microphone(const std::vector<double>& board_power, double bin_hz) {
    const std::vector<double> gains = removed_power_gains(bin_hz, board_power.size());
    std::vector<double> p(board_power);
    for (std::size_t k = 0; k < p.size(); ++k) {
        p[k] /= gains[k];
    }
    return p;
}

} // namespace mictool
