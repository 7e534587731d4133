// Calls through the C translation unit give the same spectrum as from C++.
#include "arm_math.h"

#include <gtest/gtest.h>

#include <array>

extern "C" int dsp_spectrum_from_c(float32_t* samples, float32_t* work, float32_t* mags);

namespace {

TEST(CHeader, SpectrumFromCMatchesCxx) {
    std::array<float, 256> x{};
    for (int n = 0; n < 256; ++n) {
        x[n] = static_cast<float>((n * 37) % 101 - 50);
    }
    std::array<float, 256> a = x;
    std::array<float, 256> work{};
    std::array<float, 128> fromC{};
    ASSERT_EQ(dsp_spectrum_from_c(a.data(), work.data(), fromC.data()), ARM_MATH_SUCCESS);

    arm_rfft_fast_instance_f32 s{};
    ASSERT_EQ(arm_rfft_fast_init_f32(&s, 256), ARM_MATH_SUCCESS);
    // The transform uses its input as working space, so each path gets its own copy of x.
    std::array<float, 256> b = x;
    std::array<float, 256> out{};
    arm_rfft_fast_f32(&s, b.data(), out.data(), 0);
    // Works in place: magnitude k is written only after the pair at 2k and 2k + 1 has been read.
    // Both paths make the same library calls, so the results are compared exactly.
    arm_cmplx_mag_f32(out.data(), out.data(), 128);
    for (int k = 0; k < 128; ++k) {
        EXPECT_EQ(fromC[k], out[k]) << "bin " << k;
    }
}

} // namespace
