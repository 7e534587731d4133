// Complex magnitudes, alone and in place, and the measurement cycle's pair of calls.
#include "arm_math.h"
#include "dsp_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<float> random_pairs(uint32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-40000.0f, 40000.0f);
    std::vector<float> v(2 * count);
    for (float& x : v) {
        x = d(rng);
    }
    return v;
}

TEST(CmplxMag, KnownPairs) {
    const std::vector<float> src{3, 4, -5, 12, 0, 0, 0, -2, 1e-23f, 0, -8, -15};
    std::vector<float> dst(6, -1.0f);
    arm_cmplx_mag_f32(src.data(), dst.data(), 6);
    EXPECT_EQ(dst, (std::vector<float>{5, 13, 0, 2, 0, 17})); // 1e-23 squared is 0 in float
}

class CmplxMagCount : public testing::TestWithParam<uint32_t> {};

// Each result is the float square root of the float sum of the float squares, and nothing past
// numSamples is written, in a separate buffer or in place.
TEST_P(CmplxMagCount, SeparateAndInPlaceGiveTheSingleRoundedResult) {
    const uint32_t n = GetParam();
    const std::vector<float> src = random_pairs(n + 3, n);
    std::vector<float> expected(n);
    for (uint32_t m = 0; m < n; ++m) {
        const float re = src[2 * m];
        const float im = src[2 * m + 1];
        const float re2 = re * re;
        const float im2 = im * im;
        const float sum = re2 + im2;
        expected[m] = std::sqrt(sum);
    }

    std::vector<float> dst(n + 3, -1.0f);
    arm_cmplx_mag_f32(src.data(), dst.data(), n);
    for (uint32_t m = 0; m < n; ++m) {
        ASSERT_EQ(dst[m], expected[m]) << "m = " << m;
    }
    for (uint32_t m = n; m < n + 3; ++m) {
        ASSERT_EQ(dst[m], -1.0f) << "written past the end at " << m;
    }

    std::vector<float> buf = src;
    arm_cmplx_mag_f32(buf.data(), buf.data(), n);
    for (uint32_t m = 0; m < n; ++m) {
        ASSERT_EQ(buf[m], expected[m]) << "in place, m = " << m;
    }
    for (uint32_t i = n; i < buf.size(); ++i) {
        ASSERT_EQ(buf[i], src[i]) << "in place, written past the results at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, CmplxMagCount, testing::Values(0, 1, 7, 8, 9, 17, 128, 131));

// The measurement cycle: transform, then the magnitudes of the first 128 pairs in place.
TEST(MeasurementCycle, MagnitudesOfThePackedSpectrum) {
    dsp_test::Signal x{};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> pcm(-32768, 32767);
    for (float& v : x) {
        v = static_cast<float>(pcm(rng));
    }
    x[0] += 20000.0f; // a DC part, so that bin 0's slot mixes X[0] and X[128] noticeably

    arm_rfft_fast_instance_f32 s{};
    ASSERT_EQ(arm_rfft_fast_init_f32(&s, 256), ARM_MATH_SUCCESS);
    dsp_test::Signal work = x;
    dsp_test::Signal out{};
    arm_rfft_fast_f32(&s, work.data(), out.data(), 0);
    const dsp_test::Signal packed = out;
    arm_cmplx_mag_f32(out.data(), out.data(), 128);

    const auto X = dsp_test::dft(x);
    double scale = 0.0;
    for (const auto& v : X) {
        scale = std::max(scale, std::abs(v));
    }
    // Slot 0 holds X[0] and X[128]: its "magnitude" is sqrt(X[0]^2 + X[128]^2).
    EXPECT_EQ(out[0], std::sqrt(packed[0] * packed[0] + packed[1] * packed[1]));
    EXPECT_NEAR(out[0], std::hypot(X[0].real(), X[128].real()), 1e-6 * scale);
    for (int k = 1; k < 128; ++k) {
        EXPECT_NEAR(out[k], std::abs(X[k]), 1e-6 * scale) << "bin " << k;
    }
    for (int i = 128; i < 256; ++i) {
        EXPECT_EQ(out[i], packed[i]) << "slot " << i;
    }
}

} // namespace
