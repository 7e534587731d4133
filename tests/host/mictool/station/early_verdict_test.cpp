// When a phase may stop: a verdict is sure once the value's 99 % interval, from the blocks' own
// spread, lies on one side of every bound; and what one block shows before it is measured.
#include <gtest/gtest.h>

#include "early_verdict.h"
#include "limits_file.h"
#include "stimulus.h"
#include "support.h"

namespace {

using namespace mictool::station;

const LimitsFile kLimits = parse_limits(R"(name = "x"
phases = ["tone", "idle"]
[tone]
frequency = 1000
tolerance = 5
[limits.sensitivity]
unit = "dBFS"
min = -27
max = -25
repeatability = 0.05
[limits.noise]
unit = "dBFS"
max = -80
repeatability = 0.05
)",
                                        "x.toml");

Values sensitivity(double v) {
    Values values;
    values[static_cast<int>(Quantity::sensitivity)] = v;
    values[static_cast<int>(Quantity::frequency)] = 1000;
    return values;
}

struct SureCase {
    const char* name;
    std::vector<double> blocks; // each block's sensitivity; the average is their mean
    bool sure;
};

void PrintTo(const SureCase& c, std::ostream* os) {
    *os << c.name;
}

class Sureness : public ::testing::TestWithParam<SureCase> {};

// Three blocks: t = 9.925 (two degrees of freedom). Spread 0.1 dB: the standard error is
// 0.1 / sqrt(3) = 0.0577 dB, the interval +-0.573 dB.
TEST_P(Sureness, IntervalAgainstTheBounds) {
    const SureCase& c = GetParam();
    double mean = 0;
    std::vector<Values> per_block;
    for (double v : c.blocks) {
        per_block.push_back(sensitivity(v));
        mean += v / static_cast<double>(c.blocks.size());
    }
    EXPECT_EQ(verdicts_sure(kLimits, {}, Phase::tone, sensitivity(mean), per_block), c.sure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sureness,
    ::testing::Values(
        SureCase{"WellInside", {-26.1, -26.0, -25.9}, true},
        SureCase{"InsideByMoreThanTheInterval", {-25.7, -25.6, -25.5}, true}, // 0.6 dB in
        SureCase{"ClearlyOutside", {-32.1, -32.0, -31.9}, true},
        SureCase{"OnTheBound", {-25.1, -25.0, -24.9}, false},
        SureCase{"InsideByLessThanTheInterval", {-25.55, -25.45, -25.35}, false}, // 0.55
        SureCase{"WideSpreadNearTheBound", {-27.0, -26.0, -25.0}, false},
        SureCase{"OneBlockHasNoSpread", {-26.0}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The spread a phase stops on is never below the stated repeatability, and a limit that states
// none keeps its phase to max_blocks: blocks that happen to agree must not end the phase with a
// spread, and so a U, smaller than the part's.
TEST(Sureness, TheStatedRepeatabilityBoundsTheSpreadTheStopGoesBy) {
    const auto limits_with = [](const std::string& repeatability) {
        return parse_limits("name = \"x\"\nphases = [\"tone\"]\n[tone]\nfrequency = 1000\n"
                            "tolerance = 5\n[limits.sensitivity]\nunit = \"dBFS\"\nmin = -27\n"
                            "max = -25\n" +
                                repeatability,
                            "x.toml");
    };
    // 0.6 dB inside, the blocks 0.1 dB apart: sure by their own spread (+-0.573 dB above).
    const std::vector<Values> blocks = {sensitivity(-25.7), sensitivity(-25.6), sensitivity(-25.5)};
    EXPECT_TRUE(verdicts_sure(limits_with("repeatability = 0.1\n"), {}, Phase::tone,
                              sensitivity(-25.6), blocks));
    // Stated 0.2 dB: 9.925 x 0.2 / sqrt(3) = 1.146 dB, wider than the margin.
    EXPECT_FALSE(verdicts_sure(limits_with("repeatability = 0.2\n"), {}, Phase::tone,
                               sensitivity(-25.6), blocks));
    // None stated: never sure before max_blocks, even surely outside.
    const LimitsFile none = limits_with("");
    EXPECT_EQ(none.without_repeatability(), std::vector<Quantity>{Quantity::sensitivity});
    EXPECT_FALSE(verdicts_sure(none, {}, Phase::tone, sensitivity(-25.6), blocks));
    const std::vector<Values> out = {sensitivity(-32.1), sensitivity(-32), sensitivity(-31.9)};
    EXPECT_FALSE(verdicts_sure(none, {}, Phase::tone, sensitivity(-32), out));
    // With min_blocks = max_blocks no phase stops early: nothing is lacking.
    EXPECT_TRUE(
        parse_limits("min_blocks = 20\n" + none.text, "x.toml").without_repeatability().empty());
}

TEST(Sureness, StudentsTFromThePublishedTable) {
    EXPECT_DOUBLE_EQ(t_99(2), 63.657); // one degree of freedom
    EXPECT_DOUBLE_EQ(t_99(3), 9.925);
    EXPECT_DOUBLE_EQ(t_99(11), 3.169);
    EXPECT_DOUBLE_EQ(t_99(31), 2.750);
    EXPECT_DOUBLE_EQ(t_99(1000), 2.576); // the normal's
}

TEST(Sureness, APhaseJudgesOnlyWhatItCompletesAndNeedsEveryValue) {
    // The noise is the idle phase's: the tone phase is sure without it.
    const std::vector<Values> blocks(3, sensitivity(-26));
    EXPECT_TRUE(verdicts_sure(kLimits, {}, Phase::tone, sensitivity(-26), blocks));
    // The idle phase has no noise value yet: not sure.
    EXPECT_FALSE(verdicts_sure(kLimits, {}, Phase::idle, sensitivity(-26), blocks));
}

TEST(Sureness, OneQuantitySurelyOutDecidesTheDevice) {
    // The frequency sits on its bound (995 .. 1005 Hz): never sure on its own.
    const auto with_frequency = [](double sens) {
        Values v = sensitivity(sens);
        v[static_cast<int>(Quantity::frequency)] = 1005;
        return v;
    };
    const std::vector<Values> inside = {with_frequency(-26.1), with_frequency(-26),
                                        with_frequency(-25.9)};
    EXPECT_FALSE(verdicts_sure(kLimits, {}, Phase::tone, with_frequency(-26), inside));
    const std::vector<Values> out = {with_frequency(-32.1), with_frequency(-32),
                                     with_frequency(-31.9)};
    EXPECT_TRUE(verdicts_sure(kLimits, {}, Phase::tone, with_frequency(-32), out));
}

TEST(Stimulus, ToneHeardOnlyNearTheLimitsFrequency) {
    using mictool_test::accepted;
    using mictool_test::parse_whole;
    using mictool_test::sim_dump;
    const auto first = [](const std::vector<std::string>& args) {
        auto with = args;
        with.insert(with.end(), {"--blocks", "1"});
        return accepted(parse_whole(sim_dump(with), true)).at(0);
    };
    const auto tone = first({"--tone", "1000", "--noise", "-70"});
    const double window = tone_window_hz(5);
    EXPECT_NEAR(window, 5 + 3 * 6048.387 / 512, 0.01);
    EXPECT_TRUE(hears_tone(tone, 1000, window));
    EXPECT_TRUE(hears_tone(tone, 1030, window));  // a device that reads it 30 Hz off
    EXPECT_FALSE(hears_tone(tone, 1500, window)); // someone else's tone
    EXPECT_FALSE(hears_tone(first({"--noise", "-70"}), 1000, window));
    // A quiet -60 dBFS tone still stands well above the noise.
    EXPECT_TRUE(hears_tone(first({"--tone", "1000", "--level", "-60"}), 1000, window));
    // Beside a louder hum, the calibrator is still heard.
    EXPECT_TRUE(hears_tone(first({"--tone", "300,1000"}), 1000, window));

    EXPECT_FALSE(stuck_words(tone));
    mictool::Block stuck = tone;
    stuck.word.fill(0xFFFF);
    EXPECT_TRUE(stuck_words(stuck));
    stuck.word[255] = 0xFFFE;
    EXPECT_FALSE(stuck_words(stuck)); // one bit moved
    EXPECT_TRUE(same_words(tone, tone));
    EXPECT_FALSE(same_words(tone, first({"--tone", "1000", "--noise", "-70", "--seed", "2"})));
}

} // namespace
