// Double-precision references for the signal-processing tests.
#ifndef MICBOARD_TESTS_DSP_REFERENCE_H
#define MICBOARD_TESTS_DSP_REFERENCE_H

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace dsp_test {

constexpr int kN = 256;

using Signal = std::array<float, kN>;
using Packed = std::array<double, kN>;

// X[k] = sum_n x[n] e^(-j 2 pi k n / N) for k = 0..N/2, by the definition, in double.
inline std::array<std::complex<double>, kN / 2 + 1> dft(const Signal& x) {
    std::array<double, kN> c{};
    std::array<double, kN> s{};
    for (int m = 0; m < kN; ++m) {
        c[m] = std::cos(2.0 * std::numbers::pi * m / kN);
        s[m] = std::sin(2.0 * std::numbers::pi * m / kN);
    }
    std::array<std::complex<double>, kN / 2 + 1> out{};
    for (int k = 0; k <= kN / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < kN; ++n) {
            const int m = (k * n) % kN;
            re += x[n] * c[m];
            im -= x[n] * s[m];
        }
        out[k] = {re, im};
    }
    return out;
}

// The spectrum in the transform's packed layout: X[0], X[N/2], then Re, Im of X[1..N/2-1].
inline Packed packed_dft(const Signal& x) {
    const auto X = dft(x);
    Packed p{};
    p[0] = X[0].real();
    p[1] = X[kN / 2].real();
    for (int k = 1; k < kN / 2; ++k) {
        p[2 * k] = X[k].real();
        p[2 * k + 1] = X[k].imag();
    }
    return p;
}

// sqrt(sum |got - ref|^2 / sum |ref|^2).
template <class Got, class Ref>
double relative_rms_error(const Got& got, const Ref& ref) {
    double err = 0.0;
    double norm = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = static_cast<double>(got[i]) - static_cast<double>(ref[i]);
        err += d * d;
        norm += static_cast<double>(ref[i]) * static_cast<double>(ref[i]);
    }
    return std::sqrt(err / norm);
}

} // namespace dsp_test

#endif // MICBOARD_TESTS_DSP_REFERENCE_H
