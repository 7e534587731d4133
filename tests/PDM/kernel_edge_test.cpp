// Known outputs of the kernels on constant streams, the lookup table's two forms, and what the
// kernels keep between calls.
#include "pdm_kernels.h"
#include "pdm_table.h"
#include "pdm_test_support.h"

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <vector>

namespace {

using namespace pdm_test;
namespace word = pdm::word;

// A handle configured for factor 64 at 0 dB, then given the multiplier under test.
PDM_Filter_Handler_t handle_for(const StreamSettings& s, uint32_t multiplier, uint16_t samples) {
    PDM_Filter_Handler_t h = make_handle(s);
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_64, samples, 0};
    // The multiplier goes in after PDM_Filter_setConfig, so the value under test replaces whatever
    // the 0 dB configuration put in that word.
    PDM_Filter_setConfig(&h, &config);
    h.pInternalMemory[word::gain_multiplier] = multiplier;
    return h;
}

// One stream of a repeated byte and the samples it must give. The expected values depend on the
// handle being fresh, because the first samples show the filter filling up from its initial state.
struct ConstantStreamCase {
    const char* name;
    bool generic_le_no_high_pass; // else the board's fused stream
    uint8_t byte;
    uint32_t multiplier;
    // May be empty, as in generic_zeros, where expected_rest then covers the output from its first
    // sample. It must not be longer than the 16 samples the test converts, since the test takes
    // iterators that far into the output.
    std::vector<int16_t> expected_start;
    // Zero means "not checked", so a stream that really rests at zero cannot say so here;
    // GenericAlternatingSettlesAtExactlyZero covers that one.
    int16_t expected_rest; // for the samples after expected_start, when not 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ConstantStreamCase& c, std::ostream* os) {
    *os << c.name;
}

class ConstantStream : public testing::TestWithParam<ConstantStreamCase> {};

TEST_P(ConstantStream, GivesTheKnownSamples) {
    const ConstantStreamCase& c = GetParam();
    const StreamSettings s =
        c.generic_le_no_high_pass
            ? StreamSettings{.endianness = PDM_FILTER_ENDIANNESS_LE, .high_pass_tap = 0}
            : StreamSettings{};
    constexpr uint16_t kSamples = 16;
    PDM_Filter_Handler_t h = handle_for(s, c.multiplier, kSamples);
    // Factor 64 takes 64 bits, or 8 bytes, per output sample, so 16 samples read 128 bytes. The
    // parentheses matter: braces would build a vector of two elements.
    const std::vector<uint8_t> in(8 * kSamples, c.byte);
    std::vector<int16_t> out(kSamples);
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &h), 0u);

    const std::vector<int16_t> start(out.begin(), out.begin() + c.expected_start.size());
    EXPECT_EQ(start, c.expected_start);
    if (c.expected_rest != 0) {
        EXPECT_TRUE(std::all_of(out.begin() + c.expected_start.size(), out.end(),
                                [&](int16_t v) { return v == c.expected_rest; }));
    }
    // With a tap of 0 the high-pass must leave both its history words untouched at zero.
    if (c.generic_le_no_high_pass) {
        EXPECT_EQ(memory_word(h, word::hp_state), 0u);
        EXPECT_EQ(memory_word(h, word::hp_prev_input), 0u);
    }
}

// 2^22 is a gain of one at this factor, and 2^23 is twice that, about 6.02 dB.
constexpr uint32_t k0dB = 4194304;
constexpr uint32_t k6dB = 8388608;

// The saturating cases follow from the 0 dB ones. All ones starts -25155, 17374, which doubles to
// -50310, 34748 and clamps to -32768, 32767; all zeros starts at -32385, which doubles to -64770
// and clamps to -32768.
INSTANTIATE_TEST_SUITE_P(
    Streams, ConstantStream,
    testing::Values(
        ConstantStreamCase{"fused_alternating",
                           false,
                           0xAA,
                           k0dB,
                           {-28673, -7163, 411, 414, 409, 404, 400, 395, 391, 386, 382, 377},
                           0},
        ConstantStreamCase{"fused_ones",
                           false,
                           0xFF,
                           k0dB,
                           {-25155, 17374, 32455, 32096, 31721, 31350, 30983, 30620},
                           0},
        ConstantStreamCase{"fused_zeros", false, 0x00, k0dB, {-32385, -32006, -31631, -31261}, 0},
        ConstantStreamCase{"fused_ones_saturate", false, 0xFF, k6dB, {-32768, 32767}, 0},
        ConstantStreamCase{"fused_zeros_saturate", false, 0x00, k6dB,
                           std::vector<int16_t>(12, -32768), 0},
        ConstantStreamCase{"generic_zeros", true, 0x00, k0dB, {}, -32768},
        ConstantStreamCase{"generic_ones", true, 0xFF, k0dB, {-25453, 17282, 32747}, 32767},
        ConstantStreamCase{"generic_alternating", true, 0xAA, k0dB, {-29013, -7587, -9}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConstantStream, SaturatedOnesStayAtTheTopUntilTheHighPassBringsThemDown) {
    PDM_Filter_Handler_t h = handle_for({}, k6dB, 12);
    const std::vector<uint8_t> in(8 * 12, 0xFF);
    std::vector<int16_t> out(12);
    PDM_Filter(in.data(), out.data(), &h);
    // The first sample is left out because it saturates at the other end, -32768, as
    // fused_ones_saturate shows.
    EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [](int16_t v) { return v == 32767; }));
}

TEST(ConstantStream, GenericAlternatingSettlesAtExactlyZero) {
    PDM_Filter_Handler_t h =
        handle_for({.endianness = PDM_FILTER_ENDIANNESS_LE, .high_pass_tap = 0}, k0dB, 16);
    const std::vector<uint8_t> in(8 * 16, 0xAA);
    std::vector<int16_t> out(16);
    PDM_Filter(in.data(), out.data(), &h);
    // The first three samples are the filter filling up: -29013, -7587 and -9 in the
    // generic_alternating case.
    EXPECT_TRUE(std::all_of(out.begin() + 3, out.end(), [](int16_t v) { return v == 0; }));
}

// --- Lookup table -----------------------------------------------------------------------------

TEST(LookupTable, SwapsBetweenItsTwoFormsOnlyWhenTheBitOrderChanges) {
    // The table is global to the process, so this test needs every earlier one that switched it to
    // have put the stored form back.
    ASSERT_EQ(LT_Initialization, 0);
    // Read as three 10-bit fields from the low end, this entry is 0, 36, 28 and the one for 0x80
    // is 28, 36, 0. The entry for 0xFF is 84, 344, 84, which reads the same in both directions.
    EXPECT_EQ(T_0_1_2[0x01], 0x01C09000u);
    EXPECT_EQ(T_0_1_2[0x80], 0x0000901Cu);
    EXPECT_EQ(T_0_1_2[0xFF], 0x05456054u);
    const std::vector<uint32_t> stored(std::begin(T_0_1_2), std::end(T_0_1_2));

    struct Step {
        uint16_t bit_order;
        uint8_t form_after;
    };
    // The repeated steps catch an Init that swaps each time it is called: a second swap would
    // bring the other form back. The list ends in the swapped form, which the check of entry 0x01
    // after the loop relies on.
    for (Step step : {Step{1, 1}, Step{1, 1}, Step{7, 1}, Step{0, 0}, Step{0, 0}, Step{1, 1}}) {
        PDM_Filter_Handler_t h = make_handle({.bit_order = step.bit_order});
        PDM_Filter_Init(&h);
        EXPECT_EQ(LT_Initialization, step.form_after);
        for (unsigned x = 0; x < 256; ++x) {
            // Expected entries come from the copy saved at the start, not from the live table, so
            // errors cannot build up unseen from step to step.
            const uint32_t expected =
                step.form_after == 0 ? stored[x] : pdm::swapped_entry(stored[x]);
            ASSERT_EQ(T_0_1_2[x], expected) << "entry " << x;
        }
    }
    EXPECT_EQ(T_0_1_2[0x01], 0x0000901Cu);
    pdm::select_table_form(0);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(T_0_1_2), std::end(T_0_1_2)), stored);
}

TEST(LookupTable, SwappedFormReadsReversedBytesAsTheStoredFormReadsTheOriginals) {
    std::vector<uint8_t> in(8 * 24), reversed(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 73 + 19);
        uint8_t r = 0;
        for (unsigned b = 0; b < 8; ++b) {
            // Bit b moves to bit 7 - b, so 0x01 becomes 0x80.
            r = static_cast<uint8_t>(r | (((in[i] >> b) & 1u) << (7 - b)));
        }
        reversed[i] = r;
    }
    std::vector<int16_t> lsb(24), msb(24);
    PDM_Filter_Handler_t a = handle_for({}, k0dB, 24);
    // This conversion has to come before the second handle is made, because that handle's Init
    // switches the table both handles share.
    PDM_Filter(in.data(), lsb.data(), &a);
    PDM_Filter_Handler_t b = handle_for({.bit_order = PDM_FILTER_BIT_ORDER_MSB}, k0dB, 24);
    PDM_Filter(reversed.data(), msb.data(), &b);
    pdm::select_table_form(0);
    EXPECT_EQ(lsb, msb);
}

// --- First-stage carry ------------------------------------------------------------------------

// On an all-ones stream the running value settles at fields 512, 428, 84. Factors 16, 64, 80 and
// 128 keep it shifted right by 10; 24, 32 and 48 keep it whole.
TEST(FirstStageCarry, EachFactorKeepsItsConvention) {
    // An all-ones byte adds 84, 344, 84 to the previous value moved down one field. From zero that
    // gives 84, 344, 84, then 428, 428, 84, then 512, 428, 84, where it stays. Shifted right by
    // 10, the settled value is 428, 84, 0.
    constexpr uint32_t whole = 512u | (428u << 10) | (84u << 20);
    const std::vector<std::pair<uint16_t, uint32_t>> cases = {
        {PDM_FILTER_DEC_FACTOR_16, whole >> 10}, {PDM_FILTER_DEC_FACTOR_24, whole},
        {PDM_FILTER_DEC_FACTOR_32, whole},       {PDM_FILTER_DEC_FACTOR_48, whole},
        {PDM_FILTER_DEC_FACTOR_64, whole >> 10}, {PDM_FILTER_DEC_FACTOR_80, whole >> 10},
        {PDM_FILTER_DEC_FACTOR_128, whole >> 10}};
    for (auto [code, expected] : cases) {
        for (bool fused : {true, false}) {
            PDM_Filter_Handler_t h = make_handle({});
            PDM_Filter_Init(&h);
            PDM_Filter_Config_t config{code, 4, 0};
            PDM_Filter_setConfig(&h, &config);
            // Four samples are enough at every factor: even factor 16 supplies 8 bytes, and the
            // value settles on the third.
            const std::vector<uint8_t> in(4 * bytes_per_sample(code), 0xFF);
            std::vector<int16_t> out(4);
            // Calling the kernel directly lets both variants run on the same handle settings,
            // without PDM_Filter choosing between them.
            pdm::kernel_of(code, fused)(in.data(), out.data(), h.pInternalMemory);
            EXPECT_EQ(memory_word(h, word::stage1_carry), expected) << "code " << code;
        }
    }
}

// --- Generic layouts --------------------------------------------------------------------------

TEST(GenericLayout, ExchangedPairsBigEndianEqualLittleEndian) {
    std::vector<uint8_t> in(8 * 20), exchanged(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        // i ^ 1 pairs 0 with 1, 2 with 3 and so on, which stays in bounds only because the size,
        // 160, is even.
        exchanged[i] = in[i ^ 1];
    }
    for (uint32_t tap : {0u, kBoardHighPassTap}) {
        std::vector<int16_t> le(20), be(20);
        PDM_Filter_Handler_t a = handle_for({.endianness = 0, .high_pass_tap = tap}, k0dB, 20);
        PDM_Filter(in.data(), le.data(), &a);
        PDM_Filter_Handler_t b = handle_for({.endianness = 1, .high_pass_tap = tap}, k0dB, 20);
        PDM_Filter(exchanged.data(), be.data(), &b);
        EXPECT_EQ(le, be) << "tap " << tap;
    }
}

TEST(GenericLayout, OutputStrideLeavesTheOtherElementsAlone) {
    PDM_Filter_Handler_t h = make_handle({});
    h.in_ptr_channels = 1;
    h.out_ptr_channels = 3;
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_64, 5, 0};
    PDM_Filter_setConfig(&h, &config);
    const std::vector<uint8_t> in(40, 0xAA);
    // Five samples at a stride of 3 land on elements 0, 3, 6, 9 and 12. The fill value 555 marks
    // untouched elements, so the check works only while no real sample equals 555.
    std::vector<int16_t> out(15, 555);
    ASSERT_EQ(PDM_Filter(in.data(), out.data(), &h), 0u);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 3 == 0) {
            EXPECT_NE(out[i], 555) << i;
        } else {
            EXPECT_EQ(out[i], 555) << i;
        }
    }
}

} // namespace
