// The share tables against the filter's taps, and the share method and the chip's kernel against
// the table method on the same internal memory: samples and every history word after each call,
// calls of one sample among them, a factor changed under a running stream, and a coefficient of
// 2^31 or more, whose filter wraps around.
#include "pdm2pcm_glo.h"
#include "pdm_chip_kernel.h"
#include "pdm_reference.h"
#include "pdm_share_kernel.h"
#include "pdm_table_kernel.h"
#include "pdm_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Memory = std::array<uint32_t, PDM2PCM_INTERNAL_MEMORY_SIZE>;

// The share of output `first + d` of a byte at position p of sample 0, straight from the taps of
// the length-M sinc^3: bit j of the byte is the sample at time 8p + 7 - j (bit 7 earliest), and
// output k's window ends at time M k + o.
int64_t share_from_taps(unsigned m, unsigned p, unsigned byte, unsigned output) {
    const auto taps = pdm_ref::sinc3_taps(m);
    int64_t share = 0;
    for (unsigned j = 0; j < 8; ++j) {
        if (((byte >> j) & 1u) == 0) {
            continue;
        }
        const int64_t index = int64_t{m} * output + pdm_ref::window_end(m) - (8 * p + 7 - j);
        if (index >= 0 && index < static_cast<int64_t>(taps.size())) {
            share += taps[static_cast<size_t>(index)];
        }
    }
    return share;
}

unsigned reversed(unsigned byte) {
    unsigned r = 0;
    for (unsigned j = 0; j < 8; ++j) {
        r |= ((byte >> j) & 1u) << (7 - j);
    }
    return r;
}

// The bytes whose shares reach the extremes of a position: none, the earliest and the latest bit
// alone, all, and a mixed pattern.
const unsigned kExtremeBytes[] = {0x00, 0x80, 0x01, 0xFF, 0x5A};

template <unsigned M>
void expect_packed_shares_match_taps() {
    using P = pdm::PackedShares<M>;
    for (unsigned form : {0u, 1u}) {
        for (unsigned p = 0; p < P::N; ++p) {
            const unsigned first = pdm::first_output<M>(p);
            for (unsigned x : kExtremeBytes) {
                // The swapped form reads bit 0 as the earliest sample.
                const unsigned in_time = form == 0 ? x : reversed(x);
                const uint64_t packed = P::tables[form][p][x];
                for (unsigned d = 0; d < 3; ++d) {
                    const auto field =
                        static_cast<int64_t>((packed >> (d * P::field_bits)) & P::field_mask);
                    EXPECT_EQ(field, share_from_taps(M, p, in_time, first + d))
                        << "form " << form << ", position " << p << ", byte " << x << ", output "
                        << first + d;
                }
                // Nothing of the byte reaches an output outside the three fields.
                const unsigned outside = first == 0 ? 3 : 0;
                EXPECT_EQ(share_from_taps(M, p, in_time, outside), 0) << "position " << p;
            }
        }
    }
}

TEST(ShareTables, HoldEachPositionsSharesOfTheTaps) {
    expect_packed_shares_match_taps<16>();
    expect_packed_shares_match_taps<24>();
    expect_packed_shares_match_taps<32>();
    expect_packed_shares_match_taps<48>();
    expect_packed_shares_match_taps<64>();
    expect_packed_shares_match_taps<80>();
    expect_packed_shares_match_taps<128>();
}

TEST(ShareTables, ChipTableHoldsTheSameSharesInHalvesLessMidScaleAtPositionZero) {
    for (unsigned p = 0; p < 8; ++p) {
        const unsigned first = pdm::first_output<64>(p);
        for (unsigned x : kExtremeBytes) {
            const pdm::chip::Share& e = pdm::chip::kShareTable[x][p];
            EXPECT_EQ(int64_t{e.near_far & 0xFFFFu}, share_from_taps(64, p, x, first))
                << p << " " << x;
            EXPECT_EQ(int64_t{e.near_far >> 16}, share_from_taps(64, p, x, first + 2))
                << p << " " << x;
            EXPECT_EQ(e.middle, share_from_taps(64, p, x, first + 1) - (p == 0 ? 131072 : 0))
                << p << " " << x;
        }
    }
}

// --- Bodies against the table method --------------------------------------------------------

constexpr uint32_t kBoardTap = 2122358088u;
constexpr uint32_t kWrappingTap = 0xF0000000u; // a = 1.875: the filter grows until it wraps

uint16_t code_of(unsigned factor) {
    for (uint16_t code = 1; code <= 7; ++code) {
        if (pdm::factor_of_code(code) == factor) {
            return code;
        }
    }
    return 0;
}

// A handle's memory configured for `factor` at 0 dB.
Memory configured(uint16_t endianness, uint32_t tap, uint16_t channels, unsigned factor) {
    PDM_Filter_Handler_t h = pdm_test::make_handle(
        {.endianness = endianness, .high_pass_tap = tap, .channels = channels});
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{code_of(factor), 1, 0};
    PDM_Filter_setConfig(&h, &config);
    Memory m{};
    std::copy(std::begin(h.pInternalMemory), std::end(h.pInternalMemory), m.begin());
    return m;
}

using Kernel = uint32_t (*)(const uint8_t*, int16_t*, uint32_t*);

struct Body {
    const char* name;
    unsigned factor;
    uint16_t endianness;
    uint16_t channels;
    Kernel kernel;
    Kernel table_method;
};

// The body's name in test names and failures, not its bytes.
void PrintTo(const Body& body, std::ostream* os) {
    *os << body.name;
}

template <unsigned M>
constexpr Body fused_body(const char* name) {
    return {name,
            M,
            PDM_FILTER_ENDIANNESS_BE,
            1,
            pdm::fused_kernel<pdm::ShareMethod, M>,
            pdm::fused_kernel<pdm::TableMethod, M>};
}
template <unsigned M>
constexpr Body generic_body(const char* name, uint16_t endianness, uint16_t channels) {
    return {name,
            M,
            endianness,
            channels,
            pdm::generic_kernel<pdm::ShareMethod, M>,
            pdm::generic_kernel<pdm::TableMethod, M>};
}

const Body kBodies[] = {
    fused_body<16>("fused16"),
    fused_body<24>("fused24"),
    fused_body<32>("fused32"),
    fused_body<48>("fused48"),
    fused_body<64>("fused64"),
    fused_body<80>("fused80"),
    fused_body<128>("fused128"),
    generic_body<16>("generic16_le", PDM_FILTER_ENDIANNESS_LE, 1),
    generic_body<24>("generic24_3ch", PDM_FILTER_ENDIANNESS_BE, 3),
    generic_body<64>("generic64_le", PDM_FILTER_ENDIANNESS_LE, 1),
    generic_body<128>("generic128_2ch", PDM_FILTER_ENDIANNESS_LE, 2),
    {"chip64", 64, PDM_FILTER_ENDIANNESS_BE, 1,
     pdm::chip::d64_fused<pdm::chip::PortableInstructions>,
     pdm::fused_kernel<pdm::TableMethod, 64>},
};

class BodyMatchesTableMethod : public testing::TestWithParam<std::tuple<Body, uint32_t>> {};

// Calls of 1 sample at the start, between longer calls and at the end, so that the history words
// are converted on entry and exit around calls shorter than the first stage's reach.
TEST_P(BodyMatchesTableMethod, SamplesAndHistoryAfterEveryCall) {
    const auto& [body, tap] = GetParam();
    const std::vector<uint16_t> plan{1, 1, 7, 1, 2, 64, 3, 1};
    const unsigned stride = body.factor / 8 * body.channels;
    std::mt19937 rng(body.factor * 7 + tap % 97);
    std::vector<uint8_t> in(stride * 80 + 2);
    for (auto& b : in) {
        // Long runs of ones and zeros reach the tables' extremes; the rest is noise.
        b = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() % 2 ? 0xFF : 0x00) : rng());
    }
    Memory memory = configured(body.endianness, tap, body.channels, body.factor);
    Memory table_memory = memory;
    size_t done = 0;
    for (uint16_t count : plan) {
        SCOPED_TRACE("call of " + std::to_string(count) + " after " + std::to_string(done));
        for (Memory* m : {&memory, &table_memory}) {
            (*m)[pdm::word::decimation_and_count] =
                pdm::with_high_half((*m)[pdm::word::decimation_and_count], count);
        }
        std::vector<int16_t> out(count * body.channels, 7), table_out(out);
        body.kernel(in.data() + done * stride, out.data(), memory.data());
        body.table_method(in.data() + done * stride, table_out.data(), table_memory.data());
        ASSERT_EQ(out, table_out);
        ASSERT_EQ(memory, table_memory);
        done += count;
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyMatchesTableMethod,
                         testing::Combine(testing::ValuesIn(kBodies),
                                          testing::Values(kBoardTap, kWrappingTap)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) == kBoardTap ? "_board" : "_wrapping");
                         });

// A factor changed without PDM_Filter_Init: the new kernel reads the carry the old one left in the
// other convention (24 keeps the running value whole, 16 and 64 shift it), which for a one-sample
// call at factor 16 still owes fields beyond the call's two bytes.
TEST(BodyMatchesTableMethod, AfterAChangeOfFactorUnderARunningStream) {
    struct Switch {
        unsigned from, to;
        Kernel from_kernel, to_kernel, to_table_method;
    };
    const Switch switches[] = {
        {24, 16, pdm::fused_kernel<pdm::TableMethod, 24>, pdm::fused_kernel<pdm::ShareMethod, 16>,
         pdm::fused_kernel<pdm::TableMethod, 16>},
        {48, 64, pdm::fused_kernel<pdm::TableMethod, 48>,
         pdm::chip::d64_fused<pdm::chip::PortableInstructions>,
         pdm::fused_kernel<pdm::TableMethod, 64>},
        {128, 24, pdm::fused_kernel<pdm::TableMethod, 128>, pdm::fused_kernel<pdm::ShareMethod, 24>,
         pdm::fused_kernel<pdm::TableMethod, 24>},
    };
    std::vector<uint8_t> in(64);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(0xFF - i * 5);
    }
    for (const Switch& s : switches) {
        SCOPED_TRACE(std::to_string(s.from) + " to " + std::to_string(s.to));
        Memory memory = configured(PDM_FILTER_ENDIANNESS_BE, kBoardTap, 1, s.from);
        std::vector<int16_t> out(2), table_out(2);
        s.from_kernel(in.data(), out.data(), memory.data());
        Memory table_memory = memory;
        for (int call = 0; call < 2; ++call) {
            const uint8_t* at = in.data() + 16 + call * (s.to / 8);
            s.to_kernel(at, out.data(), memory.data());
            s.to_table_method(at, table_out.data(), table_memory.data());
            EXPECT_EQ(out, table_out) << "call " << call;
            EXPECT_EQ(memory, table_memory) << "call " << call;
        }
    }
}

} // namespace
