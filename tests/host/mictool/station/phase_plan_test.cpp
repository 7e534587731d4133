// Which source each phase is read from, which phases share one reading, and where the operator
// is asked.
#include <ostream>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "phase_plan.h"
#include "tool_error.h"

namespace {

using namespace mictool::station;

// Turns each row into the two option structs, asks plan_segments for a tone phase followed by an
// idle phase, and compares the segments returned, in order, with the row's. The four strings stand
// for the main port, the main input and the two per-phase files, and an empty one means not given.
// A phase's own file takes the place of the main source for that phase only.
struct PlanCase {
    const char* name;
    std::string port, input, tone_input, idle_input;
    bool no_prompt;
    // Per segment: its source ("port:DEV" or the file), the phases it reads, whether it asks.
    std::vector<std::tuple<std::string, std::vector<Phase>, bool>> segments;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PhasePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PhasePlan, ReadsEachPhaseFromItsSource) {
    const PlanCase& c = GetParam();
    mictool::SourceOptions main;
    main.port = c.port;
    main.input = c.input;
    StationOptions s;
    s.tone_input = c.tone_input;
    s.idle_input = c.idle_input;
    s.no_prompt = c.no_prompt;
    const auto segments = plan_segments({Phase::tone, Phase::idle}, main, s);
    // The loop indexes the row's segments by the planned count, so a mismatch has to end the test
    // here, before it reads past the end.
    ASSERT_EQ(segments.size(), c.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& seg = segments[i];
        const auto& [source, phases, prompt] = c.segments[i];
        // Folds port and input into one string for the comparison; the prefix keeps a port
        // distinct from a file of the same path.
        EXPECT_EQ(seg.source.port.empty() ? seg.source.input : "port:" + seg.source.port, source);
        EXPECT_EQ(seg.phases, phases);
        EXPECT_EQ(seg.prompt, prompt);
        // Discarding stale input goes with asking: a segment that prompts must set it, and one
        // that reads straight on must not.
        EXPECT_EQ(seg.source.discard_stale, prompt);
    }
}

const auto kTone = Phase::tone;
const auto kIdle = Phase::idle;

// With one port for both phases, the prompt decides the split: asking gives two segments, and
// no_prompt joins them into one. A main input holds both phases in a single segment without
// asking, but per-phase files stay apart even when the names are equal. In the last row only the
// tone phase, read from the port, asks.
INSTANTIATE_TEST_SUITE_P(
    Table, PhasePlan,
    ::testing::Values(PlanCase{"PortAsksBeforeEachPhase",
                               "/dev/ttyACM0",
                               "",
                               "",
                               "",
                               false,
                               {{"port:/dev/ttyACM0", {kTone}, true},
                                {"port:/dev/ttyACM0", {kIdle}, true}}},
                      PlanCase{"PortWithoutAskingReadsOn",
                               "/dev/ttyACM0",
                               "",
                               "",
                               "",
                               true,
                               {{"port:/dev/ttyACM0", {kTone, kIdle}, false}}},
                      PlanCase{"OneStreamHoldsBothPhasesInTurn",
                               "",
                               "-",
                               "",
                               "",
                               false,
                               {{"-", {kTone, kIdle}, false}}},
                      PlanCase{"AFilePerPhase",
                               "",
                               "",
                               "t.txt",
                               "i.txt",
                               false,
                               {{"t.txt", {kTone}, false}, {"i.txt", {kIdle}, false}}},
                      PlanCase{"TheSameFileForBothIsReadTwice",
                               "",
                               "",
                               "d.txt",
                               "d.txt",
                               false,
                               {{"d.txt", {kTone}, false}, {"d.txt", {kIdle}, false}}},
                      PlanCase{"PortForTheToneAFileForTheIdle",
                               "/dev/ttyACM0",
                               "",
                               "",
                               "i.txt",
                               false,
                               {{"port:/dev/ttyACM0", {kTone}, true}, {"i.txt", {kIdle}, false}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The main source is empty and only the tone phase has a file, so nothing is left for the idle
// phase to read. The message must name the option that would supply it.
TEST(PhasePlanErrors, APhaseWithoutSourceIsAUsageError) {
    StationOptions s;
    s.tone_input = "t.txt";
    try {
        plan_segments({Phase::tone, Phase::idle}, {}, s);
        // FAIL records the failure and returns, so the handler below sees only what plan_segments
        // throws. An exception of another type escapes it and fails the test.
        FAIL() << "planned an idle phase with no input";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), 64);
        EXPECT_NE(std::string(e.what()).find("--idle-input"), std::string::npos) << e.what();
    }
}

} // namespace
