// Linear least squares over a few basis functions, as the analysis fits a block's DC, its
// high-pass settling and sines of known frequency.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

namespace mictool {

// The coefficients c minimising sum over n of (x[n] - c . basis(n))^2, where basis(n) returns
// std::array<double, N>: the normal equations, solved by Gaussian elimination with partial
// pivoting (N is 2 to 4 here, so their conditioning is no concern at double precision).
template <std::size_t N, typename Basis>
std::array<double, N> least_squares(std::span<const double> x, const Basis& basis) {
    std::array<std::array<double, N + 1>, N> m{}; // [A | b]
    for (std::size_t n = 0; n < x.size(); ++n) {
        const std::array<double, N> b = basis(n);
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = 0; j < N; ++j) {
                m[i][j] += b[i] * b[j];
            }
            m[i][N] += b[i] * x[n];
        }
    }
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < N; ++r) {
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) {
                pivot = r;
            }
        }
        std::swap(m[c], m[pivot]);
        for (std::size_t r = c + 1; r < N; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k <= N; ++k) {
                m[r][k] -= f * m[c][k];
            }
        }
    }
    std::array<double, N> s{};
    for (std::size_t r = N; r-- > 0;) {
        double v = m[r][N];
        for (std::size_t k = r + 1; k < N; ++k) {
            v -= m[r][k] * s[k];
        }
        s[r] = v / m[r][r];
    }
    return s;
}

} // namespace mictool
