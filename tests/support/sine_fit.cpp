/*
 * Solves a four-term linear least-squares problem: one pass over the samples builds the normal
 * equations, elimination yields the coefficients, and a second pass measures what they leave
 * unexplained.
 */
#include "sine_fit.h"

#include <cmath>
#include <numbers>

namespace test_support {

SineFit fit_sine(const std::vector<double>& x, double f, double a) {
    constexpr int K = 4;
    auto basis = [&](size_t n, int k) {
        const double w = 2 * std::numbers::pi * f * static_cast<double>(n);
        switch (k) {
        case 0:
            return std::sin(w);
        case 1:
            return std::cos(w);
        case 2:
            return 1.0;
        default:
            return std::pow(a, static_cast<double>(n));
        }
    };
    double m[K][K + 1] = {};
    for (size_t n = 0; n < x.size(); ++n) {
        for (int i = 0; i < K; ++i) {
            for (int j = 0; j < K; ++j) {
                m[i][j] += basis(n, i) * basis(n, j);
            }
            m[i][K] += basis(n, i) * x[n];
        }
    }
    // No row swaps are needed while the four basis columns are independent over the block, which
    // keeps the pivots positive; a = 1 breaks this, since a^n then equals the constant.
    for (int i = 0; i < K; ++i) { // Gauss-Jordan on the normal equations
        for (int r = 0; r < K; ++r) {
            if (r != i) {
                const double q = m[r][i] / m[i][i];
                for (int j = i; j <= K; ++j) {
                    m[r][j] -= q * m[i][j];
                }
            }
        }
    }
    double c[K];
    for (int i = 0; i < K; ++i) {
        c[i] = m[i][K] / m[i][i];
    }
    double residual = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        double e = x[n];
        for (int k = 0; k < K; ++k) {
            e -= c[k] * basis(n, k);
        }
        residual += e * e;
    }
    // Sine and cosine parts combine whatever the phase: 3 and 4 give amplitude 5.
    return {std::hypot(c[0], c[1]), std::sqrt(residual / static_cast<double>(x.size()))};
}

} // namespace test_support
