#include "microphone/sigma_delta.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace micboard::mic {
namespace {

using Complex = std::complex<double>;
using Poly = std::vector<double>; // coefficients of z^0, z^-1, z^-2, ...

// In stable operation the loop output stays within about +-2 (the error of a one-bit quantiser
// with an out-of-band gain near 1.5); an unstable loop grows without bound.
constexpr double kOverloadLimit = 8.0;

// The roots of the Legendre polynomial P_n, by Newton's method, in increasing order.
std::vector<double> legendre_roots(int n) {
    std::vector<double> roots;
    for (int i = 1; i <= n / 2; ++i) {
        double x = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1;
            double p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            const double derivative = n * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / derivative;
            x -= dx;
            if (std::abs(dx) < 1e-16) {
                break;
            }
        }
        roots.push_back(x);
        roots.push_back(-x);
    }
    if (n % 2 == 1) {
        roots.push_back(0.0);
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Poles of a Butterworth filter of order n with its corner at `corner` x the sample rate
// (bilinear transform; a high-pass and a low-pass of one corner share their poles).
std::vector<Complex> butterworth_poles(int n, double corner) {
    const double omega = std::tan(std::numbers::pi * corner);
    std::vector<Complex> poles;
    for (int k = 0; k < n; ++k) {
        const Complex s = std::polar(omega, std::numbers::pi * (2 * k + n + 1) / (2 * n));
        poles.push_back((1.0 + s) / (1.0 - s));
    }
    return poles;
}

double peak_magnitude(const NoiseTransfer& ntf) {
    constexpr int kPoints = 512;
    double peak = 0;
    for (int i = 0; i <= kPoints; ++i) {
        peak = std::max(peak, ntf.magnitude(std::numbers::pi * i / kPoints));
    }
    return peak;
}

// prod(1 - r z^-1), real parts (the roots come in conjugate pairs).
Poly expand(const std::vector<Complex>& roots) {
    std::vector<Complex> c{1.0};
    for (const Complex& r : roots) {
        c.push_back(0.0);
        for (std::size_t i = c.size() - 1; i > 0; --i) {
            c[i] -= r * c[i - 1];
        }
    }
    Poly out;
    for (const Complex& x : c) {
        out.push_back(x.real());
    }
    return out;
}

// The first n samples of the impulse response of num / den.
std::vector<double> impulse_response(const Poly& num, const Poly& den, std::size_t n) {
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i) {
        double acc = i < num.size() ? num[i] : 0.0;
        for (std::size_t k = 1; k < den.size() && k <= i; ++k) {
            acc -= den[k] * h[i - k];
        }
        h[i] = acc / den[0];
    }
    return h;
}

// Solves m x = rhs (m square, row-major) by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> m, std::vector<double> rhs) {
    const std::size_t n = rhs.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row) {
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) {
                pivot = row;
            }
        }
        std::swap(m[col], m[pivot]);
        std::swap(rhs[col], rhs[pivot]);
        if (m[col][col] == 0.0) {
            throw std::logic_error("sigma-delta loop cannot realise the noise transfer");
        }
        for (std::size_t row = col + 1; row < n; ++row) {
            const double f = m[row][col] / m[col][col];
            for (std::size_t k = col; k < n; ++k) {
                m[row][k] -= f * m[col][k];
            }
            rhs[row] -= f * rhs[col];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double acc = rhs[i];
        for (std::size_t k = i + 1; k < n; ++k) {
            acc -= m[i][k] * x[k];
        }
        x[i] = acc / m[i][i];
    }
    return x;
}

} // namespace

double NoiseTransfer::magnitude(double w) const {
    const Complex z = std::polar(1.0, w);
    Complex value = 1.0;
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        value *= (z - zeros[i]) / (z - poles[i]);
    }
    return std::abs(value);
}

NoiseTransfer design_noise_transfer(const ModulatorDesign& design) {
    if (design.order < 1 || design.order > 8) {
        throw std::invalid_argument("sigma-delta order must be 1 to 8");
    }
    if (!(design.oversampling >= 2)) {
        throw std::invalid_argument("oversampling ratio must be at least 2");
    }
    if (!(design.peak_gain > 1)) {
        throw std::invalid_argument("out-of-band gain must be above 1");
    }
    NoiseTransfer ntf;
    const double band = std::numbers::pi / design.oversampling;
    for (double r : legendre_roots(design.order)) {
        ntf.zeros.push_back(std::polar(1.0, r * band));
    }

    // The peak grows with the corner: towards 1 as the poles close in on z = 1, up to 2^order
    // with all of them at the origin.
    double low = 0.0;
    double high = 0.5;
    for (int i = 0; i < 50; ++i) {
        const double corner = 0.5 * (low + high);
        ntf.poles = butterworth_poles(design.order, corner);
        (peak_magnitude(ntf) > design.peak_gain ? high : low) = corner;
    }
    ntf.poles = butterworth_poles(design.order, low);
    return ntf;
}

SigmaDelta::SigmaDelta(const ModulatorDesign& design) : ntf_(design_noise_transfer(design)) {
    const auto order = static_cast<std::size_t>(design.order);
    state_.assign(order, 0.0);

    // The resonators take the zeros off DC, in pairs: z^2 - 2 cos(w) z + 1.
    for (const Complex& zero : ntf_.zeros) {
        if (zero.imag() > 0) {
            resonance_.push_back(2.0 - 2.0 * zero.real());
        }
    }

    // Loop filter from the output bit to the quantiser: L = 1 - 1/NTF. Each integrator's share of
    // it is the response of the last state to a unit injected there; the weights make the first
    // `order` samples of the sum equal to those of L (both are strictly proper with the same
    // denominator, so they then agree everywhere).
    const Poly num = expand(ntf_.zeros);
    const Poly den = expand(ntf_.poles);
    const std::vector<double> inverse = impulse_response(den, num, order + 1);
    std::vector<double> target(order);
    for (std::size_t n = 1; n <= order; ++n) {
        target[n - 1] = -inverse[n];
    }
    std::vector<std::vector<double>> m(order, std::vector<double>(order));
    for (std::size_t i = 0; i < order; ++i) {
        std::vector<double> unit(order, 0.0);
        unit[i] = 1.0;
        std::vector<double> x(order, 0.0);
        for (std::size_t n = 0; n < order; ++n) {
            // The bit enters as -v: v = 1 at time 0.
            propagate(x, unit, n == 0 ? -1.0 : 0.0);
            m[n][i] = x.back();
        }
    }
    weights_ = solve(std::move(m), std::move(target));
}

void SigmaDelta::propagate(std::span<double> state, std::span<const double> weights,
                           double w) const {
    std::size_t i = 0;
    double carried = 0.0; // the previous stage's output, before this update
    if (state.size() % 2 == 1) {
        carried = state[0];
        state[0] += weights[0] * w;
        i = 1;
    }
    for (double g : resonance_) {
        const double first = state[i];
        const double second = state[i + 1];
        state[i] = first + carried - g * second + weights[i] * w;
        state[i + 1] = second + state[i] + weights[i + 1] * w;
        carried = second;
        i += 2;
    }
}

bool SigmaDelta::step(double input) {
    const double u = std::clamp(input, -1.0, 1.0);
    const double loop = state_.back();
    const bool bit = u + loop >= 0.0;
    const double v = bit ? 1.0 : -1.0;
    const double magnitude = std::abs(loop);
    if (!(magnitude <= kOverloadLimit)) {
        std::fill(state_.begin(), state_.end(), 0.0);
        ++overloads_;
        return bit;
    }
    peak_loop_output_ = std::max(peak_loop_output_, magnitude);
    propagate(state_, weights_, u - v);
    return bit;
}

ModulatorDesign design_for_peak(double peak) {
    return peak <= kFineDesignPeak ? kFineDesign : kRobustDesign;
}

void SigmaDelta::reset() {
    std::fill(state_.begin(), state_.end(), 0.0);
    overloads_ = 0;
    peak_loop_output_ = 0;
}

std::vector<double> SigmaDelta::noise_impulse_response(std::size_t n) const {
    std::vector<double> x(state_.size(), 0.0);
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x.back() + (i == 0 ? 1.0 : 0.0); // no input: v = loop output + error
        h[i] = v;
        propagate(x, weights_, -v);
    }
    return h;
}

} // namespace micboard::mic
