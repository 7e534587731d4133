// The 256-point real FFT: accuracy against a double-precision DFT, the packed layout and sign
// convention, the inverse, set-up errors and the bit-exact result the board must reproduce.
#include "arm_math.h"
#include "dsp_reference.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using dsp_test::kN;
using dsp_test::Packed;
using dsp_test::Signal;

arm_rfft_fast_instance_f32 instance() {
    arm_rfft_fast_instance_f32 s{};
    EXPECT_EQ(arm_rfft_fast_init_f32(&s, kN), ARM_MATH_SUCCESS);
    return s;
}

// The forward transform of x; x itself is left as it was (the transform gets a copy).
Signal forward(Signal x) {
    const arm_rfft_fast_instance_f32 s = instance();
    Signal out{};
    arm_rfft_fast_f32(&s, x.data(), out.data(), 0);
    return out;
}

Signal inverse(Signal packed) {
    const arm_rfft_fast_instance_f32 s = instance();
    Signal out{};
    arm_rfft_fast_f32(&s, packed.data(), out.data(), 1);
    return out;
}

// --- Accuracy on random inputs -----------------------------------------------------------------

enum class Distribution { Uniform, Gaussian };

struct RandomCase {
    Distribution distribution;
    uint32_t seed;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << (c.distribution == Distribution::Uniform ? "uniform" : "gaussian") << " seed " << c.seed;
}

Signal random_signal(const RandomCase& c) {
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> uniform(-32768.0f, 32768.0f);
    std::normal_distribution<float> gaussian(0.0f, 3000.0f);
    Signal x{};
    for (float& v : x) {
        v = c.distribution == Distribution::Uniform ? uniform(rng) : gaussian(rng);
    }
    return x;
}

class RandomInput : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomInput, ForwardIsWithinTwoTenthsOfAMillionthOfTheDoubleDft) {
    const Signal x = random_signal(GetParam());
    const double err = dsp_test::relative_rms_error(forward(x), dsp_test::packed_dft(x));
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", err);
    RecordProperty("relative_rms_error", text);
    EXPECT_LE(err, 2e-7);
}

TEST_P(RandomInput, InverseGivesBackTheInput) {
    const Signal x = random_signal(GetParam());
    Signal spectrum{};
    const Packed ref = dsp_test::packed_dft(x);
    for (int i = 0; i < kN; ++i) {
        spectrum[i] = static_cast<float>(ref[i]);
    }
    // From the correctly rounded spectrum, and from our own forward transform.
    EXPECT_LE(dsp_test::relative_rms_error(inverse(spectrum), x), 3e-7);
    EXPECT_LE(dsp_test::relative_rms_error(inverse(forward(x)), x), 4e-7);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomInput,
    testing::Values(RandomCase{Distribution::Uniform, 1}, RandomCase{Distribution::Uniform, 2},
                    RandomCase{Distribution::Uniform, 3}, RandomCase{Distribution::Gaussian, 4},
                    RandomCase{Distribution::Gaussian, 5}),
    [](const testing::TestParamInfo<RandomCase>& i) {
        return std::string(i.param.distribution == Distribution::Uniform ? "Uniform" : "Gaussian") +
               std::to_string(i.param.seed);
    });

// --- Known inputs: layout and sign convention ---------------------------------------------------

constexpr float kC = 3.0f;

struct KnownCase {
    const char* name;
    std::function<float(int)> x;    // x[n]
    std::function<double(int)> out; // expected pOut[i]
};

void PrintTo(const KnownCase& c, std::ostream* os) {
    *os << c.name;
}

double only(int i, int at, double value) {
    return i == at ? value : 0.0;
}

class KnownInput : public testing::TestWithParam<KnownCase> {};

TEST_P(KnownInput, LandsInThePackedSlots) {
    const KnownCase& c = GetParam();
    Signal x{};
    for (int n = 0; n < kN; ++n) {
        x[n] = c.x(n);
    }
    const Signal out = forward(x);
    for (int i = 0; i < kN; ++i) {
        EXPECT_NEAR(out[i], c.out(i), 1e-4) << "pOut[" << i << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KnownInput,
    testing::Values(
        KnownCase{"Zeros", [](int) { return 0.0f; }, [](int) { return 0.0; }},
        KnownCase{"Constant", [](int) { return kC; }, [](int i) { return only(i, 0, kN * kC); }},
        // The Nyquist term is stored in the slot of bin 0's imaginary part.
        KnownCase{"Alternating", [](int n) { return n % 2 == 0 ? kC : -kC; },
                  [](int i) { return only(i, 1, kN * kC); }},
        // Cosine at bin 64: Re X[64] = 128 c.
        KnownCase{"CosineAtBin64", [](int n) { return n % 4 == 0   ? kC
                                                      : n % 4 == 2 ? -kC
                                                                   : 0.0f; },
                  [](int i) { return only(i, 128, kN / 2 * kC); }},
        // Sine at bin 64: Im X[64] = -128 c, the exponent's sign is negative.
        KnownCase{"SineAtBin64", [](int n) { return n % 4 == 1   ? kC
                                                    : n % 4 == 3 ? -kC
                                                                 : 0.0f; },
                  [](int i) { return only(i, 129, -kN / 2 * kC); }},
        KnownCase{"ImpulseAtZero", [](int n) { return n == 0 ? kC : 0.0f; },
                  [](int i) { return i % 2 == 0 || i == 1 ? kC : 0.0; }},
        // x[n] = delta[n - 1]: X[k] = e^(-j 2 pi k / N), X[N/2] = -1.
        KnownCase{"ImpulseAtOne", [](int n) { return n == 1 ? kC : 0.0f; },
                  [](int i) -> double {
                      if (i < 2) {
                          return i == 0 ? kC : -kC;
                      }
                      const double a = 2.0 * std::numbers::pi * (i / 2) / kN;
                      return kC * (i % 2 == 0 ? std::cos(a) : -std::sin(a));
                  }},
        // cos(2 pi 5 n / N) + 2 sin(2 pi 37 n / N): X[5] = N/2, X[37] = -j N.
        KnownCase{"TwoTones",
                  [](int n) {
                      const double a = 2.0 * std::numbers::pi * n / kN;
                      return static_cast<float>(std::cos(5 * a) + 2.0 * std::sin(37 * a));
                  },
                  [](int i) { return only(i, 10, kN / 2.0) + only(i, 75, -1.0 * kN); }}),
    [](const testing::TestParamInfo<KnownCase>& i) { return std::string(i.param.name); });

// --- Set-up
// ---------------------------------------------------------------------------------------

class UnsupportedLength : public testing::TestWithParam<uint16_t> {};

TEST_P(UnsupportedLength, IsRejectedAndTheInstanceDoesNothing) {
    arm_rfft_fast_instance_f32 s{};
    ASSERT_EQ(arm_rfft_fast_init_f32(&s, kN), ARM_MATH_SUCCESS);
    EXPECT_EQ(arm_rfft_fast_init_f32(&s, GetParam()), ARM_MATH_ARGUMENT_ERROR);
    EXPECT_EQ(s.fftLen, 0);

    Signal in{};
    in.fill(1.0f);
    Signal out{};
    out.fill(-7.0f);
    for (uint8_t flag : {0, 1}) {
        arm_rfft_fast_f32(&s, in.data(), out.data(), flag);
        for (int i = 0; i < kN; ++i) {
            ASSERT_EQ(in[i], 1.0f);
            ASSERT_EQ(out[i], -7.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, UnsupportedLength,
                         testing::Values(0, 1, 32, 128, 255, 257, 512, 1024, 4096, 65535));

// --- Reproducibility
// ------------------------------------------------------------------------------

// The board and every host build must print the same spectrum for the same samples. This pins the
// bits of one transform; it changes only if the order of the float operations does, which must
// then be a deliberate change made everywhere at once.
TEST(Reproducibility, SpectrumBitsOfAFixedInputArePinned) {
    Signal x{};
    uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int16_t>(state >> 16)); // a PCM sample
    }
    const Signal out = forward(x);
    uint64_t hash = 14695981039346656037ull; // FNV-1a over the output's bits
    for (float v : out) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 17378398681051996680ull);
}

} // namespace
