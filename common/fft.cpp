/*
 * Permutes the input into bit-reversed order, then merges blocks of 2, 4, 8 and so on up to n with
 * butterflies, all in the caller's vector.
 */
#include "fft.h"

#include <numbers>
#include <utility>

namespace host_tools {

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // j counts with its carry running downwards from the top bit: for n = 8 it takes 4, 2, 6, 1,
    // 5, 3, 7.
    for (std::size_t i = 1, j = 0; i < n; ++i) { // bit-reversed order
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swaps each pair once; a second swap would undo the first.
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t k = 0; k < len / 2; ++k) {
            const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
            for (std::size_t i = 0; i < n; i += len) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace host_tools
