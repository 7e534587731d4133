// Handle life cycle, configuration and error reporting of the conversion library.
#include "pdm_kernels.h"
#include "pdm_test_support.h"

#include <gtest/gtest.h>
#include <ostream>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace pdm_test;
namespace word = pdm::word;
namespace mode = pdm::mode;

PDM_Kernel_t selected_kernel(const PDM_Filter_Handler_t& h) {
    return pdm::kernel_from_word(memory_word(h, word::kernel));
}

struct Configured {
    PDM_Filter_Handler_t handle;
    uint32_t init_status;
    uint32_t config_status;
};

// setConfig runs even when Init has failed, and both statuses are handed back so that a test can
// check them or ignore them. Init also sets the bit table shared by all handles, so a call here
// affects handles made earlier.
Configured configure(const StreamSettings& s, uint16_t code, uint16_t samples, int16_t gain) {
    Configured c{make_handle(s), 0, 0};
    c.init_status = PDM_Filter_Init(&c.handle);
    PDM_Filter_Config_t config{code, samples, gain};
    c.config_status = PDM_Filter_setConfig(&c.handle, &config);
    return c;
}

// --- Kernel selection -------------------------------------------------------------------------

struct SelectionCase {
    const char* name;
    StreamSettings settings;
    bool fused;
    uint32_t stream_flags; // mode_flags bits 4 to 7
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelSelection : public testing::TestWithParam<SelectionCase> {};

// The whole flags word is compared, so a stray bit fails as well as a missing one.
TEST_P(KernelSelection, PicksFusedOnlyForOneBigEndianChannelWithHighPass) {
    const SelectionCase& c = GetParam();
    for (uint16_t code = 1; code <= 7; ++code) {
        const Configured cfg = configure(c.settings, code, 256, 1);
        ASSERT_EQ(cfg.config_status, 0u);
        EXPECT_EQ(selected_kernel(cfg.handle), pdm::kernel_of(code, c.fused)) << "code " << code;
        EXPECT_EQ(memory_word(cfg.handle, word::mode_flags),
                  c.stream_flags | mode::configured | code);
    }
}

// Against the board's 0xF0, turning the high-pass off clears 0x10, little-endian input clears 0x20
// and a second channel clears 0x40. MSB-first leaves the flags and the fused kernel alone, since
// bit order lives in the shared table instead.
INSTANTIATE_TEST_SUITE_P(
    Streams, KernelSelection,
    testing::Values(
        SelectionCase{"board", {}, true, 0xF0},
        SelectionCase{"high_pass_off", {.high_pass_tap = 0}, false, 0xE0},
        SelectionCase{"little_endian", {.endianness = PDM_FILTER_ENDIANNESS_LE}, false, 0xD0},
        SelectionCase{"two_channels", {.channels = 2}, false, 0xB0},
        SelectionCase{"msb_first", {.bit_order = PDM_FILTER_BIT_ORDER_MSB}, true, 0xF0}),
    [](const auto& p) { return std::string(p.param.name); });

// 256 samples at 64 bits each take 256 * 64 / 8 = 2048 input bytes.
TEST(KernelSelection, BoardSettingsRunTheFusedFactor64KernelOn2048BytesPerCall) {
    const Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_64, 256, 1);
    EXPECT_EQ(selected_kernel(cfg.handle), &D64_1CH_HTONS_VOL_HP);
    // Exactly 2048 bytes on the heap: a read past them is caught by the address sanitizer.
    std::vector<uint8_t> in(2048, 0xAA);
    std::vector<int16_t> out(256);
    PDM_Filter_Handler_t h = cfg.handle;
    EXPECT_EQ(PDM_Filter(in.data(), out.data(), &h), 0u);
}

// --- Init -------------------------------------------------------------------------------------

TEST(Init, ReportsBadBitOrderAndEndiannessButStaysUsable) {
    StreamSettings s;
    // Both values are out of range at once, so the status must carry the two error bits together.
    s.bit_order = 2;
    s.endianness = 2;
    PDM_Filter_Handler_t h = make_handle(s);
    EXPECT_EQ(PDM_Filter_Init(&h), PDM_FILTER_ENDIANNESS_ERROR | PDM_FILTER_BIT_ORDER_ERROR);
    const uint32_t flags = memory_word(h, word::mode_flags);
    EXPECT_EQ(flags & mode::init_ok, 0u);
    EXPECT_EQ(flags & mode::big_endian, 0u) << "only endianness 1 means big-endian";
    EXPECT_NE(flags & mode::high_pass, 0u);

    // A failed Init does not block configuration: setConfig returns 0 and conversion goes ahead.
    // 16 samples at factor 64 use all 128 input bytes.
    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_64, 16, 0};
    EXPECT_EQ(PDM_Filter_setConfig(&h, &config), 0u);
    std::array<uint8_t, 128> in{};
    std::array<int16_t, 16> out{};
    out.fill(1234);
    EXPECT_EQ(PDM_Filter(in.data(), out.data(), &h), 0u);
    EXPECT_EQ(out[0], -32385) << "the first sample of an all-zeros stream, high-pass on";
}

TEST(Init, ClearsHistoryAndConfiguration) {
    Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_64, 8, 1);
    std::array<uint8_t, 64> in;
    in.fill(0xF0);
    std::array<int16_t, 8> out{};
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &cfg.handle), 0u);
    // Without some history to wipe, the checks after the second Init would prove nothing.
    ASSERT_NE(history(cfg.handle), std::vector<uint32_t>(5, 0));

    EXPECT_EQ(PDM_Filter_Init(&cfg.handle), 0u);
    for (unsigned i = 0; i < PDM2PCM_INTERNAL_MEMORY_SIZE; ++i) {
        // Init fills these three words from the handle's settings, so they are not zero; the
        // others must be, the kernel and the gain multiplier among them.
        if (i != word::mode_flags && i != word::hp_coefficient && i != word::channels) {
            EXPECT_EQ(memory_word(cfg.handle, i), 0u) << "word " << i;
        }
    }
    EXPECT_EQ(memory_word(cfg.handle, word::hp_coefficient), kBoardHighPassTap);
    EXPECT_EQ(memory_word(cfg.handle, word::channels), 0x00010001u);
    EXPECT_EQ(PDM_Filter(in.data(), out.data(), &cfg.handle), PDM_FILTER_CONFIG_ERROR);
}

// --- Unconfigured handles ---------------------------------------------------------------------

struct UnconfiguredCase {
    const char* name;
    uint16_t bit_order;
    uint16_t decimation; // 0: no setConfig at all
    // 32 is the configuration error, and 16 is added when Init failed as well: 32 + 16 = 48.
    uint32_t expected;
};

void PrintTo(const UnconfiguredCase& c, std::ostream* os) {
    *os << c.name;
}

class Unconfigured : public testing::TestWithParam<UnconfiguredCase> {};

TEST_P(Unconfigured, FilterRefusesAndTouchesNothing) {
    const UnconfiguredCase& c = GetParam();
    StreamSettings s;
    s.bit_order = c.bit_order;
    PDM_Filter_Handler_t h = make_handle(s);
    PDM_Filter_Init(&h);
    if (c.decimation != 0) {
        PDM_Filter_Config_t config{c.decimation, 4, 0};
        PDM_Filter_setConfig(&h, &config);
    }
    // Taken after Init and setConfig, so the byte comparison below covers the refused filter call
    // alone.
    const PDM_Filter_Handler_t before = h;
    std::array<int16_t, 4> out;
    out.fill(777);
    // A null input proves that nothing is read.
    EXPECT_EQ(PDM_Filter(nullptr, out.data(), &h), c.expected);
    EXPECT_EQ(out, (std::array<int16_t, 4>{777, 777, 777, 777}));
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h));
}

INSTANTIATE_TEST_SUITE_P(Handles, Unconfigured,
                         testing::Values(UnconfiguredCase{"never_configured", 0, 0, 32},
                                         UnconfiguredCase{"after_failed_init", 5, 0, 48},
                                         UnconfiguredCase{"after_failed_config", 0, 9, 32},
                                         UnconfiguredCase{"failed_init_and_config", 5, 9, 48}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- setConfig errors -------------------------------------------------------------------------

struct ConfigErrorCase {
    uint16_t decimation;
    int16_t gain;
    // 8 marks a bad decimation code, 64 a gain out of range, and 72 is both.
    uint32_t expected;
    // What setConfig writes back into the caller's record: the gain limited to -12 to 51 dB, even
    // when the code is bad too.
    int16_t gain_after;
};

void PrintTo(const ConfigErrorCase& c, std::ostream* os) {
    *os << "code " << c.decimation << " gain " << c.gain;
}

class ConfigErrors : public testing::TestWithParam<ConfigErrorCase> {};

TEST_P(ConfigErrors, ReportAndClampAndLeaveUnconfigured) {
    const ConfigErrorCase& c = GetParam();
    PDM_Filter_Handler_t h = make_handle({});
    ASSERT_EQ(PDM_Filter_Init(&h), 0u);
    PDM_Filter_Config_t config{c.decimation, 16, c.gain};
    EXPECT_EQ(PDM_Filter_setConfig(&h, &config), c.expected);
    EXPECT_EQ(config.mic_gain, c.gain_after);
    // The configured flag is set exactly when the status is 0; a gain that was clamped still
    // leaves the handle unconfigured.
    EXPECT_EQ((memory_word(h, word::mode_flags) & mode::configured) != 0, c.expected == 0);
    if (c.expected == PDM_FILTER_GAIN_ERROR) {
        // The clamped record is accepted as it stands.
        EXPECT_EQ(PDM_Filter_setConfig(&h, &config), 0u);
    }
}

// -12 and 51 are the last gains accepted, -13 and 52 the first refused; -32768 checks that the
// limit holds at the end of the int16_t range.
INSTANTIATE_TEST_SUITE_P(
    Records, ConfigErrors,
    testing::Values(ConfigErrorCase{0, 0, 8, 0}, ConfigErrorCase{8, 0, 8, 0},
                    ConfigErrorCase{0, 60, 72, 51}, ConfigErrorCase{2, -12, 0, -12},
                    ConfigErrorCase{2, 51, 0, 51}, ConfigErrorCase{2, -13, 64, -12},
                    ConfigErrorCase{2, 52, 64, 51}, ConfigErrorCase{7, -32768, 64, -12}));

// The handle was set up for factor 32; the refused code 0 leaves both the kernel and the code bits
// of that factor in place.
TEST(ConfigErrors, BadCodeKeepsTheSelectedKernel) {
    Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_32, 16, 0);
    PDM_Filter_Config_t bad{0, 16, 0};
    EXPECT_EQ(PDM_Filter_setConfig(&cfg.handle, &bad), PDM_FILTER_DECIMATION_ERROR);
    EXPECT_EQ(selected_kernel(cfg.handle), &D32_1CH_HTONS_VOL_HP);
    EXPECT_EQ(memory_word(cfg.handle, word::mode_flags) & mode::code_mask,
              PDM_FILTER_DEC_FACTOR_32);
}

// A new factor whose gain was out of range must not leave the handle converting with a multiplier
// or kernel of another factor, whatever call follows.
TEST(ConfigErrors, NewFactorWithBadGainNeverMixesFactors) {
    struct Step {
        uint16_t code;
        int16_t gain;
    };
    // In each sequence the middle step brings a new factor with a bad gain. In the first, 60 is
    // clamped to 51, the gain already stored for factor 24; a check for an unchanged factor and
    // gain at the third step could then skip the recomputation and keep factor 24's multiplier.
    // The second sequence goes back to its first factor, and the third repeats the trap at the low
    // end, where -20 becomes -12.
    const std::vector<std::vector<Step>> sequences = {
        {{PDM_FILTER_DEC_FACTOR_24, 51},
         {PDM_FILTER_DEC_FACTOR_80, 60},
         {PDM_FILTER_DEC_FACTOR_80, 51}},
        {{PDM_FILTER_DEC_FACTOR_64, 0},
         {PDM_FILTER_DEC_FACTOR_80, 60},
         {PDM_FILTER_DEC_FACTOR_64, 0}},
        {{PDM_FILTER_DEC_FACTOR_64, -12},
         {PDM_FILTER_DEC_FACTOR_48, -20},
         {PDM_FILTER_DEC_FACTOR_48, -12}},
    };
    for (const auto& steps : sequences) {
        PDM_Filter_Handler_t h = make_handle({});
        PDM_Filter_Init(&h);
        uint32_t status = 0;
        for (Step s : steps) {
            PDM_Filter_Config_t config{s.code, 16, s.gain};
            status = PDM_Filter_setConfig(&h, &config);
        }
        const Step last = steps.back();
        const Configured fresh = configure({}, last.code, 16, last.gain);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(selected_kernel(h), selected_kernel(fresh.handle));
        EXPECT_EQ(memory_word(h, word::gain_multiplier),
                  memory_word(fresh.handle, word::gain_multiplier))
            << "last code " << last.code;
    }
}

// --- Gain -------------------------------------------------------------------------------------

TEST(Gain, MultiplierAtZeroDecibelsPerFactor) {
    // Indexed by decimation code, with slot 0 unused. 4194304 is 2^22; 4971027 is 32/27 of it and
    // 4294968 is 128/125 of it, both rounded up.
    const std::array<uint32_t, 8> expected{0,       4971027, 4194304, 4294968,
                                           4194304, 4194304, 4971027, 4194304};
    for (uint16_t code = 1; code <= 7; ++code) {
        const Configured cfg = configure({}, code, 16, 0);
        EXPECT_EQ(memory_word(cfg.handle, word::gain_multiplier), expected[code])
            << "code " << code;
    }
}

TEST(Gain, FollowsDecibelsOverTheWholeRangeAndStaysBelow2To31) {
    for (uint16_t code = 1; code <= 7; ++code) {
        // Dividing by the 0 dB multiplier takes out the factor's own scale, leaving 10^(g/20); at
        // 20 dB the ratio is 10.
        const double unity = memory_word(configure({}, code, 16, 0).handle, word::gain_multiplier);
        for (int16_t g = -12; g <= 51; ++g) {
            const Configured cfg = configure({}, code, 16, g);
            const uint32_t m = memory_word(cfg.handle, word::gain_multiplier);
            // The largest case is 51 dB on 4971027: about 354.8 times as much, or 1.76e9, against
            // a limit of 2147483648.
            EXPECT_LT(m, 1u << 31);
            // The tolerance is one part in a million plus one whole step of the integer
            // multiplier, which weighs most at low gains.
            EXPECT_NEAR(m / unity, std::pow(10.0, g / 20.0),
                        1e-6 * std::pow(10.0, g / 20.0) + 1.0 / unity)
                << "code " << code << " gain " << g;
            EXPECT_EQ(pdm::stored_gain(cfg.handle.pInternalMemory), g);
        }
    }
}

TEST(Gain, FirstInvalidCodeAfterInitGivesZeroMultiplier) {
    PDM_Filter_Handler_t h = make_handle({});
    PDM_Filter_Init(&h);
    // Code 9 is invalid while gain 5 is within range, so there is no factor to compute a
    // multiplier from and the word is still zero, as after Init.
    PDM_Filter_Config_t config{9, 16, 5};
    EXPECT_EQ(PDM_Filter_setConfig(&h, &config), PDM_FILTER_DECIMATION_ERROR);
    EXPECT_EQ(memory_word(h, word::gain_multiplier), 0u);
}

// --- Reconfiguration --------------------------------------------------------------------------

TEST(Reconfigure, SameFactorAndGainRecomputesNothingButTakesTheNewCount) {
    Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_64, 16, 3);
    // Any recomputation would overwrite this value, so finding it again shows that setConfig
    // skipped the work.
    cfg.handle.pInternalMemory[word::gain_multiplier] = 0x12345; // a marker
    PDM_Filter_Config_t again{PDM_FILTER_DEC_FACTOR_64, 4, 3};
    EXPECT_EQ(PDM_Filter_setConfig(&cfg.handle, &again), 0u);
    EXPECT_EQ(memory_word(cfg.handle, word::gain_multiplier), 0x12345u);

    // 4 samples need 4 * 64 / 8 = 32 bytes; the old count of 16 would read 128 and run past the
    // input.
    std::vector<uint8_t> in(32, 0xAA);
    std::array<int16_t, 6> out;
    out.fill(99);
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &cfg.handle), 0u);
    EXPECT_NE(out[3], 99);
    EXPECT_EQ(out[4], 99) << "only 4 samples converted";
}

TEST(Reconfigure, NewFactorSwitchesKernelAndKeepsHistory) {
    Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_64, 8, 0);
    std::vector<uint8_t> in(64, 0x5B);
    std::vector<int16_t> out(8);
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &cfg.handle), 0u);
    // Compared after the switch: history belongs to the stream rather than to the factor, so
    // setConfig must not clear it as Init does.
    const auto kept = history(cfg.handle);

    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_128, 8, 0};
    ASSERT_EQ(PDM_Filter_setConfig(&cfg.handle, &config), 0u);
    EXPECT_EQ(selected_kernel(cfg.handle), &D128_1CH_HTONS_VOL_HP);
    EXPECT_EQ(history(cfg.handle), kept);
}

TEST(Reconfigure, ZeroSamplesReadsAndWritesNothing) {
    Configured cfg = configure({}, PDM_FILTER_DEC_FACTOR_64, 8, 0);
    std::vector<uint8_t> in(64, 0x3C);
    std::vector<int16_t> out(8);
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &cfg.handle), 0u);
    const PDM_Filter_Handler_t before = cfg.handle;

    PDM_Filter_Config_t none{PDM_FILTER_DEC_FACTOR_64, 0, 0};
    ASSERT_EQ(PDM_Filter_setConfig(&cfg.handle, &none), 0u);
    // A second snapshot, because setConfig stores the new count; the null pointers in the call
    // below show that neither buffer is used.
    const PDM_Filter_Handler_t configured = cfg.handle;
    EXPECT_EQ(PDM_Filter(nullptr, nullptr, &cfg.handle), 0u);
    EXPECT_EQ(0, std::memcmp(&configured, &cfg.handle, sizeof cfg.handle));
    EXPECT_EQ(history(before), history(cfg.handle));
}

// --- The shared table -------------------------------------------------------------------------

TEST(SharedTable, LatestInitDecidesTheBitOrderOfEveryHandle) {
    const std::vector<uint8_t> in{0x01, 0x80, 0x07, 0xC3, 0x10, 0xFE, 0x2A, 0x99,
                                  0x55, 0x00, 0xFF, 0x81, 0x3C, 0x42, 0x18, 0xE7};
    auto convert = [&](PDM_Filter_Handler_t& h) {
        std::vector<int16_t> out(2);
        PDM_Filter(in.data(), out.data(), &h);
        return out;
    };
    // The two reference outputs are each converted before the next Init, while the table still
    // holds their own bit order.
    Configured lsb_only = configure({}, PDM_FILTER_DEC_FACTOR_64, 2, 0);
    const auto lsb_out = convert(lsb_only.handle);
    Configured msb_only = configure({.bit_order = 1}, PDM_FILTER_DEC_FACTOR_64, 2, 0);
    const auto msb_out = convert(msb_only.handle);
    // If the input gave the same samples in both orders, the checks below could not tell which one
    // was used.
    ASSERT_NE(lsb_out, msb_out);

    Configured a = configure({}, PDM_FILTER_DEC_FACTOR_64, 2, 0);
    Configured b = configure({.bit_order = 1}, PDM_FILTER_DEC_FACTOR_64, 2, 0);
    // This handle was set up LSB first, but the other one's Init came later and rewrote the table,
    // so both now convert MSB first.
    EXPECT_EQ(convert(a.handle), msb_out);
    EXPECT_EQ(convert(b.handle), msb_out);
    configure({}, PDM_FILTER_DEC_FACTOR_64, 2, 0); // back to the stored form for other tests
}

} // namespace
