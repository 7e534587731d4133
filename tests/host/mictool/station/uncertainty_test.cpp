// How sure each value is: the expanded uncertainty U worked by hand for a short series of blocks,
// U covering the spread of a simulated part's values over repeated runs, and the guarded decision
// rule on parts placed at a limit, inside and outside it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board_spectrum.h"
#include "limits_file.h"
#include "microphone/microphone.h"
#include "phase_plan.h"
#include "support.h"
#include "test_run.h"
#include "uncertainty.h"
#include "verdict.h"
#include "word_check.h"

namespace {

using namespace mictool::station;
using nlohmann::json;

Values noise_of(double dbfs) {
    Values v;
    v[static_cast<int>(Quantity::noise)] = dbfs;
    return v;
}

// An idle phase whose blocks read `blocks` (dBFS(A)), its value their mean.
PhaseReading idle_reading(const std::vector<double>& blocks) {
    PhaseReading r;
    r.phase = Phase::idle;
    r.accepted = static_cast<unsigned>(blocks.size());
    double mean = 0;
    for (double b : blocks) {
        r.per_block.push_back(noise_of(b));
        mean += b / static_cast<double>(blocks.size());
    }
    r.noise_a = mean;
    return r;
}

// Three blocks 0.1 dB apart: s = 0.1 dB, the standard error 0.1 / sqrt(3) = 0.057735 dB with 2
// degrees of freedom. The last digit printed (0.01 dB) adds 0.01 / sqrt(12) = 0.0028868 dB:
// u_c = 0.057807 dB, effective freedom 2 (uc/uA)^4 = 2.01, so k = t(2) = 4.303 (k = 2 would
// claim a 95 % interval that two degrees of freedom cannot give) and U = 0.24874 dB. A
// calibration stated as 0.2 dB (k = 2) adds 0.1 dB in dB SPL alone: u_c = 0.115506 dB,
// effective freedom 2 (0.115506 / 0.057735)^4 = 32.0, so k = 2.037 and U = 0.23526 dB.
TEST(Uncertainty, BudgetWorkedByHand) {
    const std::vector<PhaseReading> readings = {idle_reading({-80.1, -80.0, -79.9})};
    const auto dbfs = budget_of(Quantity::noise, Unit::dbfs, readings, {});
    ASSERT_TRUE(dbfs);
    EXPECT_NEAR(dbfs->type_a, 0.057735, 1e-6);
    EXPECT_NEAR(dbfs->resolution, 0.0028868, 1e-7);
    EXPECT_DOUBLE_EQ(dbfs->calibration, 0.0);
    EXPECT_DOUBLE_EQ(dbfs->coverage(), 4.303);
    EXPECT_NEAR(dbfs->expanded(), 0.24874, 1e-5);

    const Scale calibrated{120.0, 0.2};
    const auto spl = budget_of(Quantity::noise, Unit::db_spl, readings, calibrated);
    ASSERT_TRUE(spl);
    EXPECT_DOUBLE_EQ(spl->calibration, 0.1);
    EXPECT_NEAR(spl->coverage(), 2.037, 1e-3);
    EXPECT_NEAR(spl->expanded(), 0.23526, 1e-4);
    // Many blocks: k = 2, never the normal's 1.96.
    std::vector<double> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back(i % 2 == 0 ? -80.1 : -79.9);
    }
    EXPECT_DOUBLE_EQ(budget_of(Quantity::noise, Unit::dbfs, {idle_reading(many)}, {})->coverage(),
                     2.0);
    // A stated repeatability of 0.3 dB, above the blocks' 0.1: u_A = 0.3 / sqrt(3) = 0.173205 dB,
    // known (a characterization's many degrees of freedom), so k = 2: U = 2 sqrt(0.173205^2 +
    // 0.0028868^2) = 0.34646 dB. Below the blocks' spread it changes nothing.
    const auto stated = [](double repeatability) {
        LimitsFile limits;
        limits.limits.push_back({Quantity::noise, Unit::dbfs, std::nullopt, -70.0, repeatability});
        return limits;
    };
    const LimitsFile wide = stated(0.3);
    const auto floored = budget_of(Quantity::noise, Unit::dbfs, readings, {}, &wide);
    ASSERT_TRUE(floored);
    EXPECT_DOUBLE_EQ(floored->coverage(), 2.0);
    EXPECT_NEAR(floored->expanded(), 0.34646, 1e-5);
    const LimitsFile narrow = stated(0.05);
    EXPECT_NEAR(budget_of(Quantity::noise, Unit::dbfs, readings, {}, &narrow)->expanded(), 0.24874,
                1e-5);
    // One block with a stated repeatability has U: 2 sqrt(0.3^2 + 0.0028868^2) = 0.60003 dB.
    EXPECT_NEAR(
        budget_of(Quantity::noise, Unit::dbfs, {idle_reading({-80.0})}, {}, &wide)->expanded(),
        0.60003, 1e-5);
    // One block has no spread to go by, and dB SPL needs a calibration.
    EXPECT_FALSE(budget_of(Quantity::noise, Unit::dbfs, {idle_reading({-80.0})}, {}));
    EXPECT_FALSE(budget_of(Quantity::noise, Unit::db_spl, readings, {}));
}

TEST(Uncertainty, StudentsTFromThePublishedTable) {
    EXPECT_DOUBLE_EQ(t_95(1), 12.706);
    EXPECT_DOUBLE_EQ(t_95(2.9), 4.303); // effective freedom rounds down
    EXPECT_DOUBLE_EQ(t_95(19), 2.093);
    EXPECT_DOUBLE_EQ(t_95(30), 2.042);
    EXPECT_NEAR(t_95(60), 2.000, 1e-3);
    EXPECT_NEAR(t_95(120), 1.980, 1e-3);
}

// Guarded decisions, as a table: a part whose noise lies at its limit (-80 dBFS at most), inside
// it by more than U, and outside by more than U. Each part's five blocks spread 0.1 dB about
// their mean: U = 4 x sqrt(0.1^2 / 5 + 0.0029^2) ~ 0.18 dB with t(4) = 2.776 (0.124 dB).
struct GuardCase {
    const char* name;
    double mean;
    Outcome simple;
    Outcome guarded;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class Guarded : public ::testing::TestWithParam<GuardCase> {};

// The limits both tests judge by: noise -80 dBFS at most.
const std::string kNoiseAtMost80 = R"(name = "x"
phases = ["idle"]
[limits.noise]
unit = "dBFS"
max = -80
)";

TEST_P(Guarded, DecisionByTheGuardBand) {
    const GuardCase& c = GetParam();
    const std::vector<double> spread = {-0.1, -0.1, 0.0, 0.1, 0.1};
    std::vector<double> blocks;
    for (double d : spread) {
        blocks.push_back(c.mean + d);
    }
    const std::vector<PhaseReading> readings = {idle_reading(blocks)};
    // s = 0.1 dB (0.04 / 4 = 0.01): U = 2.776 x 0.044815 = 0.1244 dB.
    const Verdict simple = judge(parse_limits(kNoiseAtMost80, "simple.toml"), readings, {});
    ASSERT_EQ(simple.rows.size(), 1u);
    EXPECT_NEAR(*simple.rows[0].uncertainty(), 0.1244, 1e-3);
    EXPECT_NEAR(*simple.rows[0].margin(), -80 - c.mean, 1e-9);
    EXPECT_EQ(simple.outcome, c.simple);
    const Verdict guarded = judge(
        parse_limits("decision = \"guarded\"\n" + kNoiseAtMost80, "guarded.toml"), readings, {});
    EXPECT_EQ(guarded.outcome, c.guarded);
    EXPECT_EQ(guarded.rows[0].conditional, c.guarded == Outcome::conditional_fail);
    EXPECT_EQ(guarded.pass, c.guarded == Outcome::pass);
}

// A response step at the same places against its mask's top (0 dB): its level relative to the
// reference with that spread's standard error, 0.044815 dB, on 4 degrees of freedom, so the
// same U, 0.1244 dB, and the same outcomes.
TEST_P(Guarded, AResponseStepIsDecidedByTheSameRule) {
    const GuardCase& c = GetParam();
    PhaseReading steps;
    steps.phase = Phase::response;
    mictool::response::ResponsePoint step;
    step.hz = 4000;
    step.relative_db = c.mean + 80;
    step.uncertainty_db = 0.044815;
    step.dof = 4;
    step.mask = mictool::response::Bounds{-1.0, 0.0};
    steps.response = {step};
    // The idle phase far inside its limit by either rule.
    const std::vector<PhaseReading> readings = {idle_reading({-85.1, -85.0, -84.9}), steps};
    const Verdict simple = judge(parse_limits(kNoiseAtMost80, "simple.toml"), readings, {});
    ASSERT_EQ(simple.rows.size(), 2u);
    ASSERT_TRUE(simple.rows[1].uncertainty());
    EXPECT_NEAR(*simple.rows[1].uncertainty(), 0.1244, 1e-3);
    EXPECT_EQ(simple.outcome, c.simple);
    const Verdict guarded = judge(
        parse_limits("decision = \"guarded\"\n" + kNoiseAtMost80, "guarded.toml"), readings, {});
    EXPECT_EQ(guarded.outcome, c.guarded);
    EXPECT_EQ(guarded.rows[1].conditional, c.guarded == Outcome::conditional_fail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Guarded,
    ::testing::Values(GuardCase{"AtTheLimit", -80.0, Outcome::pass, Outcome::conditional_fail},
                      GuardCase{"JustInside", -80.1, Outcome::pass, Outcome::conditional_fail},
                      GuardCase{"JustOutside", -79.9, Outcome::fail, Outcome::conditional_fail},
                      GuardCase{"InsideByMoreThanU", -80.3, Outcome::pass, Outcome::pass},
                      GuardCase{"OutsideByMoreThanU", -79.7, Outcome::fail, Outcome::fail}),
    [](const auto& p) { return std::string(p.param.name); });

// The part's microphone, printing as the board does, its words lost while the board prints
// (0.61 s a block) skipped: blocks read back to back would share the modulator's slow wander and
// spread less than the runs do.
mictool_test::BoardPrinter part(std::optional<double> tone_dbfs, std::uint64_t seed) {
    micboard::mic::MicrophoneSettings settings;
    if (tone_dbfs) {
        settings.tones_hz = {1000.0};
        settings.level_dbfs = *tone_dbfs;
    }
    settings.noise_dbfs = -70.0;
    settings.seed = seed;
    return mictool_test::BoardPrinter(settings);
}

class Coverage : public mictool_test::ScratchDir {
  protected:
    // One run of the part, in-process as mictool test reads it. Each phase's microphone prints
    // only the blocks the phase takes: while a phase runs out of them before it stops, it prints
    // more and the run is read again (the first blocks are the same, so the run reads what it
    // would from a dump of max_blocks).
    Verdict run(const LimitsFile& limits, int run) const {
        std::vector<mictool_test::BoardPrinter> phases;
        phases.push_back(part(-26.0, 1000 + run));
        phases.push_back(part(std::nullopt, 2000 + run));
        StationOptions station;
        station.tone_input = path("tone.txt").string();
        station.idle_input = path("idle.txt").string();
        const std::vector<std::string> inputs = {station.tone_input, station.idle_input};
        RunSettings settings;
        settings.limits = &limits;
        for (mictool_test::BoardPrinter& p : phases) {
            p.print(limits.settle_blocks + limits.min_blocks);
        }
        for (;;) {
            for (std::size_t i = 0; i < phases.size(); ++i) {
                test_support::write_text(inputs[i], phases[i].dump());
            }
            const PhaseReadings read =
                read_phases(plan_segments(limits.phases, {}, station), "MIC-0001", settings);
            if (read.aborted) {
                ADD_FAILURE() << *read.aborted;
                return {};
            }
            const auto short_of_blocks =
                std::find_if(read.used.begin(), read.used.end(), [&](const PhaseUse& used) {
                    return !used.sure && used.measured < limits.max_blocks;
                });
            if (short_of_blocks == read.used.end()) {
                return judge(limits, read.readings, {});
            }
            phases[static_cast<std::size_t>(short_of_blocks - read.used.begin())].print(1);
        }
    }
};

// One part tested 40 times (its noise's seed changed) with the shipped limits, their early stop
// on: about 95 % of its values lie within their own U of the 40 values' mean. How near 95 %:
// with a true coverage of 95 %, 36 or more of 40 come 952 times in 1000 (the binomial's tail);
// a U that covers 80 % (a phase stopped on its blocks' agreement and judged by their spread)
// reaches 36 only 76 times in 1000.
TEST_F(Coverage, UCoversTheSpreadOverRepeatedRuns) {
    const std::string shipped = mictool_test::tone_and_idle_example(
        MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml");
    const LimitsFile limits = parse_limits(test_support::read_text(shipped), shipped);
    ASSERT_LT(limits.min_blocks, limits.max_blocks);
    ASSERT_TRUE(limits.without_repeatability().empty());
    constexpr int kRuns = 40;
    std::map<Quantity, std::vector<std::pair<double, double>>> seen; // value, U
    for (int r = 1; r <= kRuns; ++r) {
        for (const Row& row : run(limits, r).rows) {
            if (row.value && row.uncertainty()) {
                seen[row.quantity].emplace_back(*row.value, *row.uncertainty());
            }
        }
    }
    for (Quantity quantity : {Quantity::sensitivity, Quantity::thd, Quantity::noise}) {
        const auto& values = seen[quantity];
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kRuns)) << key(quantity);
        double mean = 0;
        for (const auto& [v, u] : values) {
            mean += v / kRuns;
        }
        int covered = 0;
        double squares = 0;
        double mean_u = 0;
        for (const auto& [v, u] : values) {
            covered += std::abs(v - mean) <= u ? 1 : 0;
            squares += (v - mean) * (v - mean);
            mean_u += u / kRuns;
        }
        EXPECT_GE(covered, 36) << key(quantity) << ": mean U " << mean_u << ", sigma over the runs "
                               << std::sqrt(squares / (kRuns - 1));
    }
}

} // namespace
