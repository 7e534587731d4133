// The cycle estimate of Thumb code, instruction class by instruction class, on encodings the
// assembler gives for the Cortex-M4.
#include "cycle_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

// Halfwords in program order, as they lie in memory.
uint32_t cycles_of(const std::vector<uint16_t>& halfwords) {
    std::vector<uint8_t> code;
    for (const uint16_t hw : halfwords) {
        code.push_back(static_cast<uint8_t>(hw & 0xFF));
        code.push_back(static_cast<uint8_t>(hw >> 8));
    }
    return emu::estimated_cycles(code);
}

struct CycleCase {
    const char* what;
    std::vector<uint16_t> code;
    uint32_t cycles;
};

// The case's name in test names and failures, not its bytes (which hold a pointer).
void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.what;
}

class CycleModel : public testing::TestWithParam<CycleCase> {};

TEST_P(CycleModel, CountsTheCoresTimings) {
    EXPECT_EQ(cycles_of(GetParam().code), GetParam().cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, CycleModel,
    testing::Values(CycleCase{"adds_r0_8", {0x3008}, 1},
                    CycleCase{"ldr_then_adds", {0x6801, 0x3008}, 3},
                    CycleCase{"two_neighbouring_ldr", {0x6801, 0x6842}, 3},
                    CycleCase{"ldr_w_post_indexed", {0xF850, 0x3B04}, 2},
                    CycleCase{"strh_w_post_indexed", {0xF821, 0x0B02}, 1},
                    CycleCase{"ldrd", {0xE9D4, 0x2302}, 3}, CycleCase{"ldmia_three", {0xC80E}, 4},
                    CycleCase{"smmulr", {0xFB51, 0xF012}, 1}, CycleCase{"mla", {0xFB01, 0x3002}, 2},
                    CycleCase{"ssat_asr", {0xF320, 0x008F}, 1},
                    CycleCase{"push_r4_lr", {0xB510}, 3}, CycleCase{"pop_r4_pc", {0xBD10}, 5},
                    CycleCase{"bne_backwards", {0xD1FE}, 3},
                    CycleCase{"beq_forwards", {0xD000}, 1}),
    [](const auto& p) { return std::string(p.param.what); });

} // namespace
