// The library against the slow reference converter on seeded random streams: every factor, both
// bit orders and byte orders, interleaved channels, high-pass on and off, several gains and several
// ways of splitting a stream into calls. Also the fused kernels against the generic ones on the
// same handle memory.
#include "pdm2pcm_glo.h"
#include "pdm_kernels.h"
#include "pdm_memory.h"
#include "pdm_reference.h"

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Memory = std::array<uint32_t, PDM2PCM_INTERNAL_MEMORY_SIZE>;
using Plan = std::vector<uint16_t>; // samples of each call

constexpr uint32_t kBoardHighPass = 2122358088u;
constexpr uint16_t LSB = PDM_FILTER_BIT_ORDER_LSB;
constexpr uint16_t MSB = PDM_FILTER_BIT_ORDER_MSB;
constexpr uint16_t LE = PDM_FILTER_ENDIANNESS_LE;
constexpr uint16_t BE = PDM_FILTER_ENDIANNESS_BE;

// Drives every parameterised suite here. A new factor also needs its own case in code_of and in
// pdm_ref::window_end.
const unsigned kFactors[] = {16, 24, 32, 48, 64, 80, 128};

uint16_t code_of(unsigned factor) {
    switch (factor) {
    case 48:
        return PDM_FILTER_DEC_FACTOR_48;
    case 64:
        return PDM_FILTER_DEC_FACTOR_64;
    case 80:
        return PDM_FILTER_DEC_FACTOR_80;
    case 128:
        return PDM_FILTER_DEC_FACTOR_128;
    case 16:
        return PDM_FILTER_DEC_FACTOR_16;
    case 24:
        return PDM_FILTER_DEC_FACTOR_24;
    // Factor 32 shares the default with any unlisted factor, which would be converted as 32 and
    // then disagree with the reference.
    default:
        return PDM_FILTER_DEC_FACTOR_32;
    }
}

// Random PDM bytes in runs of 1 to 48 bytes, each run with its own density of ones (in 1/256):
// balanced runs, mostly-ones and mostly-zeros runs, and exact all-ones and all-zeros runs, so that
// the output covers small signals, full scale and saturation.
std::vector<uint8_t> random_stream(std::mt19937& rng, std::size_t bytes) {
    // Each bit compares a draw of 0 to 255 with the density, so 256 always gives a one and 0 never
    // does. The value 128 is listed three times, which makes a third of the runs balanced on
    // average.
    static constexpr uint32_t densities[] = {128, 128, 128, 240, 16, 252, 4, 256, 0};
    std::vector<uint8_t> out;
    while (out.size() < bytes) {
        // Takes raw engine output instead of a library distribution. The C++ standard fixes the
        // sequence of mt19937 but not the algorithms of the distributions, so a seed gives the
        // same bytes on every platform.
        const uint32_t density = densities[rng() % std::size(densities)];
        // The second condition cuts the last run short, so the result has exactly `bytes` bytes.
        for (uint32_t run = rng() % 48 + 1; run > 0 && out.size() < bytes; --run) {
            unsigned byte = 0;
            for (int i = 0; i < 8; ++i) {
                byte = (byte << 1) | ((rng() & 0xFFu) < density ? 1u : 0u);
            }
            out.push_back(static_cast<uint8_t>(byte));
        }
    }
    return out;
}

struct Layout {
    uint16_t bit_order;
    uint16_t endianness;
    unsigned channels; // interleaved in the input and in the output
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter; without it a failure would show the raw bytes of the struct.
void PrintTo(const Layout& c, std::ostream* os) {
    *os << (c.bit_order == LSB ? "lsb" : "msb") << "_" << (c.endianness == BE ? "be" : "le") << "_"
        << c.channels << "ch";
}

struct Case {
    unsigned factor;
    Layout layout;
    uint32_t high_pass;
    int16_t gain;
};

// Builds a name from letters, digits and underscores only, as GoogleTest requires of parameterised
// tests. A minus sign is not allowed, so a negative gain is written with an m: factor 16, LSB, BE,
// one channel, high-pass on and gain -12 become M16_lsb_be_1ch_hp_gainm12.
std::string case_name(const Case& c) {
    std::string name = "M";
    name += std::to_string(c.factor);
    name += c.layout.bit_order == LSB ? "_lsb" : "_msb";
    name += c.layout.endianness == LE ? "_le_" : "_be_";
    name += std::to_string(c.layout.channels);
    name += c.high_pass != 0 ? "ch_hp_gain" : "ch_nohp_gain";
    if (c.gain < 0) {
        name += 'm';
    }
    name += std::to_string(c.gain < 0 ? -c.gain : c.gain);
    return name;
}

std::size_t total_samples(const Plan& plan) {
    return std::accumulate(plan.begin(), plan.end(), 0u);
}

// The input of a case: all channels interleaved, plus two bytes for the factor-24 big-endian
// calls with an odd sample count, which read the high byte of a word whose low byte they leave.
std::vector<uint8_t> case_input(const Case& c, std::size_t samples, unsigned variant) {
    // Every field of the case enters the seed, so each case has its own stream and a failing one
    // can be rerun alone with the same bytes. Adding 100 keeps the gains used here, -12 to 51,
    // positive. The variant separates the suites: 0 for layouts, 1 for gains, 2 for splits and 3
    // for the kernel comparison.
    std::seed_seq seed{20240611u,
                       c.factor,
                       unsigned{c.layout.bit_order},
                       unsigned{c.layout.endianness},
                       c.layout.channels,
                       c.high_pass,
                       static_cast<unsigned>(c.gain + 100),
                       variant};
    std::mt19937 rng(seed);
    return random_stream(rng, c.factor / 8 * samples * c.layout.channels + 2);
}

// What one pass through the library leaves behind. The multiplier is kept because run_reference is
// fed with it: the comparison covers what the output stage does with the multiplier, not how it
// follows from the gain.
struct LibraryRun {
    std::vector<std::vector<int16_t>> samples; // per channel
    std::vector<Memory> memory;                // final internal memory per channel
    std::vector<int32_t> gain_multiplier;      // per channel
};

// Converts every channel of `input` with its own handle through the public calls, one call per
// entry of `plan`, into one interleaved output buffer. Checks that each channel writes only its own
// elements of the output and nothing around it.
LibraryRun run_library(const Case& c, const std::vector<uint8_t>& input, const Plan& plan) {
    // Fills the output beforehand, so an element that still holds this value counts as not
    // written.
    constexpr int16_t kUntouched = -12345;
    constexpr std::size_t kGuard = 8;
    const unsigned channels = c.layout.channels;
    const std::size_t bytes_per_sample = c.factor / 8;
    const std::size_t total = total_samples(plan);

    std::vector<int16_t> out(kGuard + total * channels + kGuard, kUntouched);
    int16_t* const first = out.data() + kGuard;
    LibraryRun run;
    // The channels run one after another into the same buffer, each with a fresh handle, so no
    // filter state passes between them.
    for (unsigned k = 0; k < channels; ++k) {
        PDM_Filter_Handler_t handle{};
        handle.bit_order = c.layout.bit_order;
        handle.endianness = c.layout.endianness;
        handle.high_pass_tap = c.high_pass;
        handle.in_ptr_channels = static_cast<uint16_t>(channels);
        handle.out_ptr_channels = static_cast<uint16_t>(channels);
        // Init runs once per handle, before the first configuration. Repeating it for each call
        // would restart the stream and lose the history that the split tests rely on.
        EXPECT_EQ(PDM_Filter_Init(&handle), 0u);
        std::size_t done = 0;
        for (uint16_t count : plan) {
            // The sample count is part of the configuration, so setConfig has to precede every
            // conversion, even though factor and gain stay the same.
            PDM_Filter_Config_t config{code_of(c.factor), count, c.gain};
            EXPECT_EQ(PDM_Filter_setConfig(&handle, &config), 0u);
            // Both offsets count whole interleaved frames and then add the channel. With factor
            // 64, two channels and 2 samples done, channel 1 reads from byte 2 * 8 * 2 + 1 = 33
            // and writes from element 2 * 2 + 1 = 5.
            EXPECT_EQ(PDM_Filter(input.data() + done * bytes_per_sample * channels + k,
                                 first + done * channels + k, &handle),
                      0u);
            done += count;
        }
        run.gain_multiplier.push_back(
            static_cast<int32_t>(handle.pInternalMemory[pdm::word::gain_multiplier]));
        Memory memory{};
        std::copy(std::begin(handle.pInternalMemory), std::end(handle.pInternalMemory),
                  memory.begin());
        run.memory.push_back(memory);

        // After channel k, the elements of channels 0 to k may hold samples, while later channels
        // and both guards must still hold the fill value. With three channels and k = 1, elements
        // 0 and 1 of each frame are skipped and element 2 is checked. The test against kGuard
        // comes first because i - kGuard would wrap around for the front guard.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool written =
                i >= kGuard && i < kGuard + total * channels && (i - kGuard) % channels <= k;
            if (!written && out[i] != kUntouched) {
                // The signed casts let an element of the front guard show as a negative index, -8
                // to -1.
                ADD_FAILURE() << "after channel " << k << ": output element "
                              << static_cast<long>(i) - static_cast<long>(kGuard)
                              << " was overwritten with " << out[i];
                // One report per channel is enough; a stray block write would otherwise add a
                // failure for each element.
                break;
            }
        }
    }
    // Samples are collected only after all channels have run. If a later channel overwrites an
    // earlier one, which the check above skips, the damage shows up in the comparison with the
    // reference.
    for (unsigned k = 0; k < channels; ++k) {
        std::vector<int16_t> samples;
        for (std::size_t i = 0; i < total; ++i) {
            samples.push_back(first[i * channels + k]);
        }
        run.samples.push_back(samples);
    }
    return run;
}

struct ReferenceRun {
    std::vector<int16_t> samples;
    int32_t hp_state;
    int32_t hp_prev_input;
};

// Converts one channel with a single Converter that lives through the whole plan, just as
// run_library keeps one handle per channel.
ReferenceRun run_reference(const Case& c, int32_t gain_multiplier,
                           const std::vector<uint8_t>& input, const Plan& plan, unsigned channel) {
    pdm_ref::Stream stream;
    stream.factor = c.factor;
    stream.bit_order = c.layout.bit_order;
    stream.endianness = c.layout.endianness;
    stream.in_channels = c.layout.channels;
    stream.hp_coefficient = c.high_pass;
    stream.gain_multiplier = gain_multiplier;
    pdm_ref::Converter converter(stream);
    ReferenceRun run{};
    std::size_t done = 0;
    for (uint16_t count : plan) {
        // The same start address as in run_library. It matters for one big-endian channel, where
        // byte pairing begins afresh at the address each call is given.
        const auto samples = converter.convert(
            input.data() + done * (c.factor / 8) * c.layout.channels + channel, count);
        run.samples.insert(run.samples.end(), samples.begin(), samples.end());
        done += count;
    }
    run.hp_state = converter.hp_state();
    run.hp_prev_input = converter.hp_prev_input();
    return run;
}

::testing::AssertionResult same_samples(const std::vector<int16_t>& expected,
                                        const std::vector<int16_t>& got) {
    // Has to come first: the three-iterator std::mismatch below takes its length from the first
    // range alone and would read past a shorter second one.
    if (expected.size() != got.size()) {
        return ::testing::AssertionFailure()
               << expected.size() << " samples expected, " << got.size() << " got";
    }
    const auto first = std::mismatch(expected.begin(), expected.end(), got.begin());
    if (first.first == expected.end()) {
        return ::testing::AssertionSuccess();
    }
    // The count tells a single bad sample from a stream that is wrong from the first difference
    // onwards.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        differing += expected[i] != got[i] ? 1 : 0;
    }
    return ::testing::AssertionFailure()
           << "first difference at sample " << (first.first - expected.begin()) << ": expected "
           << *first.first << ", got " << *first.second << " (" << differing << " of "
           << expected.size() << " samples differ)";
}

// Converts the case's stream through the library and the reference with the calls of `plan` and
// compares samples and high-pass history channel by channel. Returns the library's run.
LibraryRun expect_library_matches_reference(const Case& c, const std::vector<uint8_t>& input,
                                            const Plan& plan) {
    const LibraryRun lib = run_library(c, input, plan);
    for (unsigned k = 0; k < c.layout.channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        // Every channel gets a reference of its own, so a mix-up between interleaved channels
        // shows as a mismatch in at least one of them.
        const ReferenceRun ref = run_reference(c, lib.gain_multiplier[k], input, plan, k);
        EXPECT_TRUE(same_samples(ref.samples, lib.samples[k]));
        // The library keeps its history as unsigned words, so the reference's signed value is cast
        // and the bit patterns are compared. With the high-pass filter off, the reference leaves
        // both values at 0 and the library's words must be 0 too.
        EXPECT_EQ(lib.memory[k][pdm::word::hp_state], static_cast<uint32_t>(ref.hp_state));
        EXPECT_EQ(lib.memory[k][pdm::word::hp_prev_input],
                  static_cast<uint32_t>(ref.hp_prev_input));
    }
    return lib;
}

// --- The reference itself, against known outputs of the factor-64 converter ---

struct KnownOutput {
    const char* name;
    uint8_t byte; // every input byte
    uint32_t high_pass;
    int32_t gain_multiplier;
    // The length of this list also sets how much input the test generates.
    std::vector<int16_t> first_samples;
};

void PrintTo(const KnownOutput& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceKnownOutput : public ::testing::TestWithParam<KnownOutput> {};

TEST_P(ReferenceKnownOutput, StartsWithTheKnownSamples) {
    const KnownOutput& k = GetParam();
    pdm_ref::Stream stream;
    stream.factor = 64;
    stream.bit_order = LSB;
    // All input bytes are equal, so the byte order cannot change the result; the two settings
    // merely take different branches of bytes_in_time.
    stream.endianness = k.high_pass != 0 ? BE : LE;
    stream.hp_coefficient = k.high_pass;
    stream.gain_multiplier = k.gain_multiplier;
    pdm_ref::Converter converter(stream);
    // Factor 64 consumes 64 / 8 = 8 bytes per output sample.
    const std::vector<uint8_t> input(8 * k.first_samples.size(), k.byte);
    EXPECT_TRUE(
        same_samples(k.first_samples, converter.convert(input.data(), k.first_samples.size())));
}

// The first value of "ones" can be checked by hand. The first window ends at bit 54, so only taps
// 0 to 54 meet a one, and they sum to 57 * 56 * 55 / 6 = 29260. Subtracting half scale, 131072,
// gives -101812. The shift by 10 and the division by 4096 together divide by 4, which gives
// -25453. Once a window is full of ones, 131072 / 4 = 32768 is clamped to 32767, while a window of
// zeros gives exactly -32768.
INSTANTIATE_TEST_SUITE_P(
    Factor64, ReferenceKnownOutput,
    ::testing::Values(
        KnownOutput{"alternating_hp",
                    0xAA,
                    kBoardHighPass,
                    4194304,
                    {-28673, -7163, 411, 414, 409, 404, 400, 395, 391, 386, 382, 377}},
        KnownOutput{"ones_hp",
                    0xFF,
                    kBoardHighPass,
                    4194304,
                    {-25155, 17374, 32455, 32096, 31721, 31350, 30983, 30620}},
        KnownOutput{"zeros_hp", 0x00, kBoardHighPass, 4194304, {-32385, -32006, -31631, -31261}},
        KnownOutput{"ones_hp_6dB", 0xFF, kBoardHighPass, 8388608, {-32768, 32767, 32767, 32767}},
        KnownOutput{"zeros_hp_6dB", 0x00, kBoardHighPass, 8388608,
                    std::vector<int16_t>(12, -32768)},
        KnownOutput{"ones", 0xFF, 0, 4194304, {-25453, 17282, 32747, 32767, 32767}},
        KnownOutput{"alternating", 0xAA, 0, 4194304, {-29013, -7587, -9, 0, 0, 0}},
        KnownOutput{"zeros", 0x00, 0, 4194304, {-32768, -32768, -32768, -32768}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReferenceTaps, AreTheThirdOrderMovingSumOfLengthM) {
    for (unsigned m : kFactors) {
        const auto taps = pdm_ref::sinc3_taps(m);
        // An assertion that stops the test, because the fixed indices below need a vector of the
        // right size.
        ASSERT_EQ(taps.size(), 3 * m - 2) << "M " << m;
        EXPECT_EQ(std::accumulate(taps.begin(), taps.end(), int64_t{0}), int64_t{m} * m * m);
        EXPECT_EQ(taps[0], 1);
        // The taps start 1, 3, 6 for any length of at least 3.
        EXPECT_EQ(taps[2], 6);
    }
    const auto h64 = pdm_ref::sinc3_taps(64);
    // With M = 64 there are 190 taps, an even number, so the peak is shared by the middle pair 94
    // and 95, each 3 * 64 * 64 / 4 = 3072.
    EXPECT_EQ(h64[94], 3072);
    EXPECT_EQ(h64[95], 3072);
}

// --- Input layout: factor x bit order x byte order x channels x high-pass, one call ---

class LayoutMatchesReference : public ::testing::TestWithParam<
                                   std::tuple<unsigned, uint16_t, uint16_t, unsigned, uint32_t>> {
  protected:
    Case make_case() const {
        const auto& [factor, bit_order, endianness, channels, high_pass] = GetParam();
        // The gain stays at 1 here; GainMatchesReference varies it.
        return Case{factor, Layout{bit_order, endianness, channels}, high_pass, 1};
    }
};

std::string
layout_case_name(const ::testing::TestParamInfo<LayoutMatchesReference::ParamType>& info) {
    // Builds the same Case as make_case, so a test's name describes what it runs. The two must be
    // changed together.
    const auto& [m, bits, bytes, ch, hp] = info.param;
    return case_name(Case{m, Layout{bits, bytes, ch}, hp, 1});
}

TEST_P(LayoutMatchesReference, OneCall) {
    const Case c = make_case();
    const Plan plan{240};
    expect_library_matches_reference(c, case_input(c, total_samples(plan), 0), plan);
}

// 7 * 2 * 2 * 3 * 2 = 168 cases. Three channels add an odd byte stride, which alternates between
// even and odd input addresses.
INSTANTIATE_TEST_SUITE_P(AllFactors, LayoutMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(kFactors),
                                            ::testing::Values(LSB, MSB), ::testing::Values(LE, BE),
                                            ::testing::Values(1u, 2u, 3u),
                                            ::testing::Values(kBoardHighPass, 0u)),
                         layout_case_name);

// --- Output stage: factor x gain x high-pass x fused or generic single-channel path ---

class GainMatchesReference
    : public ::testing::TestWithParam<std::tuple<unsigned, int16_t, uint32_t, uint16_t>> {};

std::string gain_case_name(const ::testing::TestParamInfo<GainMatchesReference::ParamType>& info) {
    const auto& [m, gain, hp, bytes] = info.param;
    // Bit order and channel count are fixed in the test body as well, so the name has to repeat
    // the same constants.
    return case_name(Case{m, Layout{LSB, bytes, 1}, hp, gain});
}

TEST_P(GainMatchesReference, OneCall) {
    const auto& [factor, gain, high_pass, endianness] = GetParam();
    const Case c{factor, Layout{LSB, endianness, 1}, high_pass, gain};
    const Plan plan{240};
    const LibraryRun lib =
        expect_library_matches_reference(c, case_input(c, total_samples(plan), 1), plan);
    // Only the largest gain is held to this; the others are compared with the reference alone.
    if (gain == 51) {
        // The stream must drive the output stage into saturation at both ends.
        const auto& s = lib.samples[0];
        EXPECT_NE(std::find(s.begin(), s.end(), int16_t{32767}), s.end());
        EXPECT_NE(std::find(s.begin(), s.end(), int16_t{-32768}), s.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllFactors, GainMatchesReference,
    ::testing::Combine(::testing::ValuesIn(kFactors),
                       ::testing::Values(int16_t{-12}, int16_t{0}, int16_t{1}, int16_t{51}),
                       ::testing::Values(kBoardHighPass, 0u), ::testing::Values(BE, LE)),
    gain_case_name);

// --- Call sizes: a stream split into several calls ---

struct Split {
    const char* name;
    // The total must also fit in 16 bits, because SeveralCalls converts the same stream again as
    // one call.
    Plan plan; // sums to 240
};

void PrintTo(const Split& c, std::ostream* os) {
    *os << c.name;
}

// The odd counts matter most for factor 24, whose 3 bytes per sample turn an odd number of samples
// into an odd number of bytes.
const Split kSplits[] = {{"even", {2, 38, 120, 80}}, {"odd", {1, 37, 101, 5, 96}}};
// One big-endian channel, one little-endian channel and an interleaved pair. The pair is marked
// BE, but the reference reads interleaved bytes in memory order, so it is never paired into words.
const Layout kSplitLayouts[] = {{LSB, BE, 1}, {MSB, LE, 1}, {MSB, BE, 2}};

class SplitMatchesReference
    : public ::testing::TestWithParam<std::tuple<unsigned, Layout, uint32_t, Split>> {};

std::string
split_case_name(const ::testing::TestParamInfo<SplitMatchesReference::ParamType>& info) {
    const auto& [m, layout, hp, split] = info.param;
    // The split's name is appended because case_name knows nothing of the plan. Without it both
    // splits would produce the same test name, which GoogleTest rejects.
    return case_name(Case{m, layout, hp, 1}) + "_" + split.name;
}

TEST_P(SplitMatchesReference, SeveralCalls) {
    const auto& [factor, layout, high_pass, split] = GetParam();
    const Case c{factor, layout, high_pass, 1};
    const auto input = case_input(c, total_samples(split.plan), 2);
    // Compared with the reference first, for every case: the Converter pairs bytes afresh in each
    // convert call too, so this check holds even where the unsplit comparison below does not
    // apply.
    const LibraryRun several = expect_library_matches_reference(c, input, split.plan);

    // One big-endian channel pairs its bytes into words afresh in every call, so a call with an
    // odd number of bytes does not continue the stream where the previous one stopped: only
    // without such calls must the split stream equal the unsplit one.
    const bool repairs = layout.channels == 1 && layout.endianness == BE &&
                         std::any_of(split.plan.begin(), split.plan.end(),
                                     [&](uint16_t n) { return n * (factor / 8) % 2 != 0; });
    // True only for factor 24 with the "odd" plan and one big-endian channel: 1 sample is 3 bytes
    // there, while the other factors use an even number of bytes per sample.
    if (repairs) {
        return;
    }
    // Each run makes its own handles, so the single call starts from a freshly initialised state
    // just as the split run did.
    const LibraryRun one =
        run_library(c, input, Plan{static_cast<uint16_t>(total_samples(split.plan))});
    for (unsigned k = 0; k < layout.channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        EXPECT_TRUE(same_samples(one.samples[k], several.samples[k]));
        // Only the words carried from call to call are compared. The memory also holds the sample
        // count of a call, in decimation_and_count, and that differs between the two runs.
        for (unsigned w :
             {pdm::word::stage2_partial_1, pdm::word::stage2_partial_2, pdm::word::hp_state,
              pdm::word::hp_prev_input, pdm::word::stage1_carry}) {
            EXPECT_EQ(one.memory[k][w], several.memory[k][w]) << "word " << w;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFactors, SplitMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(kFactors),
                                            ::testing::ValuesIn(kSplitLayouts),
                                            ::testing::Values(kBoardHighPass, 0u),
                                            ::testing::ValuesIn(kSplits)),
                         split_case_name);

// --- Fused against generic kernel on copies of one handle's memory ---

class FusedMatchesGeneric : public ::testing::TestWithParam<unsigned> {};

// Runs both kernels side by side from one captured state and checks three things after every call:
// equal samples, equal memory, and agreement with the reference.
TEST_P(FusedMatchesGeneric, OverCallsWithOddCounts) {
    const unsigned factor = GetParam();
    const uint16_t code = code_of(factor);
    // An even count, so that at factor 24 the warm-up ends on a whole 16-bit word: 6 * 3 = 18
    // bytes.
    const Plan warm_up{6};
    const Plan plan{5, 1, 13, 2, 9};
    const Case c{factor, Layout{LSB, BE, 1}, kBoardHighPass, 3};
    // The plan adds 30 samples to the warm-up's 6, all from one continuous input buffer.
    const auto input = case_input(c, 6 + total_samples(plan), 3);

    PDM_Filter_Handler_t handle{};
    handle.bit_order = LSB;
    handle.endianness = BE;
    handle.high_pass_tap = kBoardHighPass;
    handle.in_ptr_channels = 1;
    handle.out_ptr_channels = 1;
    ASSERT_EQ(PDM_Filter_Init(&handle), 0u);
    PDM_Filter_Config_t config{code, warm_up[0], c.gain};
    ASSERT_EQ(PDM_Filter_setConfig(&handle, &config), 0u);
    std::vector<int16_t> warm_out(warm_up[0]);
    // Going through the public calls once leaves the memory configured and with real history in
    // it, so the kernels below start in the middle of a stream.
    ASSERT_EQ(PDM_Filter(input.data(), warm_out.data(), &handle), 0u);

    Memory fused_memory{};
    std::copy(std::begin(handle.pInternalMemory), std::end(handle.pInternalMemory),
              fused_memory.begin());
    // Copied before either kernel runs, so both start from identical words and neither sees the
    // other's changes.
    Memory generic_memory = fused_memory;
    const PDM_Kernel_t fused = pdm::kernel_of(code, true);
    const PDM_Kernel_t generic = pdm::kernel_of(code, false);
    // Both pointers are called below, so a missing kernel has to end the test here.
    ASSERT_NE(fused, nullptr);
    ASSERT_NE(generic, nullptr);

    pdm_ref::Stream stream;
    stream.factor = factor;
    stream.bit_order = LSB;
    stream.endianness = BE;
    stream.hp_coefficient = kBoardHighPass;
    stream.gain_multiplier = static_cast<int32_t>(fused_memory[pdm::word::gain_multiplier]);
    pdm_ref::Converter reference(stream);
    // Also moves the reference forward by the same 6 samples. Leaving this conversion out would
    // keep its bit history and output counter behind the kernels for the rest of the test.
    ASSERT_TRUE(same_samples(reference.convert(input.data(), warm_up[0]), warm_out));

    std::size_t done = warm_up[0];
    for (uint16_t count : plan) {
        SCOPED_TRACE("call of " + std::to_string(count) + " samples after " + std::to_string(done));
        const uint8_t* in = input.data() + done * (factor / 8);
        // The kernels are called directly, without setConfig, so the count of each call is written
        // into the high half of this word by hand. The helper is given the old word so that the
        // decimation in the other half survives.
        for (Memory* memory : {&fused_memory, &generic_memory}) {
            (*memory)[pdm::word::decimation_and_count] =
                pdm::with_high_half((*memory)[pdm::word::decimation_and_count], count);
        }
        std::vector<int16_t> fused_out(count), generic_out(count);
        EXPECT_EQ(fused(in, fused_out.data(), fused_memory.data()), 0u);
        EXPECT_EQ(generic(in, generic_out.data(), generic_memory.data()), 0u);
        EXPECT_TRUE(same_samples(fused_out, generic_out));
        // The whole array can be compared here, unlike in the split test, because both copies were
        // given the same count.
        EXPECT_EQ(fused_memory, generic_memory);
        // At factor 24 the second call starts at byte 11 * 3 = 33. All three converters get the
        // same odd offset and pair their bytes from there.
        EXPECT_TRUE(same_samples(reference.convert(in, count), fused_out));
        done += count;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFactors, FusedMatchesGeneric, ::testing::ValuesIn(kFactors),
                         [](const auto& p) {
                             return std::string("M").append(std::to_string(p.param));
                         });

} // namespace
