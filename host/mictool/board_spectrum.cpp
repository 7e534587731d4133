#include "board_spectrum.h"

#include <cmath>

#include "arm_math.h"

namespace mictool {
namespace {

// Unit roundoff of single precision, and the transform's stages.
constexpr double kUnit = 0x1p-24;
constexpr double kStages = 8; // log2(256)

// The error of a correct single-precision FFT grows with the stages and the block's energy:
// k u log2(N) ||x||. Measured over 20,000 blocks (tones from -90 to 0 dBFS with noise, clipped
// tones, start-up transients, full-scale white noise), the largest difference of any value in
// units of u log2(N) ||x|| (after the magnitude's own rounding) was 5.2 between FFTW's
// single-precision transform and ours, 4.4 between an exact (double) transform and ours, and
// 5.8 between FFTW and the exact one. k = 8 leaves room for a transform a little worse than those,
// and the bound stays below 0.9 (a PCM sample changed by 1 moves some printed value by about 1)
// for blocks with an L2 norm below about 230,000: a sine up to about -4 dBFS with the start-up.
constexpr double kTransformK = 8;
// %f prints six fraction digits, rounded to nearest.
constexpr double kPrinting = 5e-7;

} // namespace

std::array<float, kRows> board_spectrum(const std::array<std::int16_t, kRows>& pcm) {
    std::array<float, kRows> sound{};
    std::array<float, kRows> out{};
    for (unsigned i = 0; i < kRows; ++i) {
        sound[i] = pcm[i];
    }
    arm_rfft_fast_instance_f32 instance;
    arm_rfft_fast_init_f32(&instance, kRows);
    arm_rfft_fast_f32(&instance, sound.data(), out.data(), 0);
    arm_cmplx_mag_f32(out.data(), out.data(), kRows / 2);
    return out;
}

SpectrumTolerance::SpectrumTolerance(const std::array<std::int16_t, kRows>& pcm) {
    double energy = 0;
    for (std::int16_t s : pcm) {
        energy += static_cast<double>(s) * s;
    }
    transform_error_ = kTransformK * kUnit * kStages * std::sqrt(energy);
}

bool SpectrumTolerance::matches(std::int64_t millionths, float expected) const {
    const double printed = static_cast<double>(millionths) / 1e6;
    const double value = expected;
    // The magnitude's own rounding: one unit of the value.
    const double bound = transform_error_ + kUnit * std::fabs(value) + kPrinting;
    // A little slack for the division above; far below a millionth.
    return std::fabs(printed - value) <= bound * (1 + 1e-12);
}

} // namespace mictool
