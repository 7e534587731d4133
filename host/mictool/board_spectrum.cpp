#include "board_spectrum.h"

#include <cmath>

#include "arm_math.h"

namespace mictool {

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

bool printed_matches(std::int64_t millionths, float value) {
    // Both sides are exact in double: the printed integer is below 2^53 and a float times 10^6
    // needs 44 bits.
    const double exact = static_cast<double>(value) * 1e6;
    return std::fabs(static_cast<double>(millionths) - exact) <=
           0.5 + std::fabs(static_cast<double>(value));
}

} // namespace mictool
