// mictool test's phases, read from files: each phase starts on its stimulus and stops as soon as
// every verdict is sure; a phase whose stimulus is missing or changes, or a line of garbage, aborts
// the run as a station error that is never counted against the device.
#include <cmath>
#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using nlohmann::json;
using test_support::write_text;
namespace fs = std::filesystem;

const std::string kExample = mictool_test::tone_and_idle_example(
    MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml");

const std::vector<std::string> kTone = {"--tone", "1000", "--level", "-26", "--noise", "-70"};
const std::vector<std::string> kQuiet = {"--noise", "-70"};

std::string blocks_of(std::vector<std::string> args, unsigned blocks) {
    args.insert(args.end(), {"--blocks", std::to_string(blocks)});
    return sim_dump(args);
}

class TestFlow : public mictool_test::ScratchDir {
  protected:
    std::string file(const std::string& name, const std::string& bytes) {
        write_text(path(name), bytes);
        return path(name).string();
    }
    std::string db() const { return path("results.sqlite").string(); }

    // Runs the test and returns its JSON result (checking the exit code).
    json run(const std::vector<std::string>& inputs, int exit_code,
             const std::string& limits = kExample) {
        std::vector<std::string> args{"test", "--device", "MIC-0001", "--limits",
                                      limits, "--db",     db(),       "--json"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto r = mictool(args);
        if (exit_code < 0) { // a verdict, either way
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << r.err;
        } else {
            EXPECT_EQ(r.exit_code, exit_code) << r.err;
        }
        return r.out.empty() ? json() : json::parse(r.out);
    }

    // The recorded runs, and the yield's first two lines.
    json recorded() {
        const auto r = mictool({"results", "--db", db(), "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return json::parse(r.out);
    }
    std::string yield() {
        const auto r = mictool({"results", "--db", db(), "--yield"});
        return r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1));
    }
};

std::vector<unsigned> blocks_used(const json& result) {
    std::vector<unsigned> used;
    for (const json& p : result["phases"]) {
        used.push_back(p["blocks"].get<unsigned>());
    }
    return used;
}

struct FlowCase {
    const char* name;
    // The phases' inputs, made when the case runs (not when the cases are listed).
    std::string (*tone)();
    std::string (*idle)();
    int exit_code;
    const char* verdict;
    const char* reason; // aborted: what the reason says
    // Blocks measured per phase, from..to: a phase sure of every verdict stops between
    // min_blocks (3) and max_blocks (20); one that aborts or has nothing left stops where it is.
    // A good part's tone phase: its per-block SNR spreads about 1.9 dB (per-block THD 0.075 %)
    // against a margin of 8 dB (THD 0.38 %), so the 99 % interval t_99(n) * 1.9 / sqrt(n) clears
    // the limit at n = 4 (5.5 dB; at n = 3 it is 10.9 dB): 3 to 5 blocks.
    std::vector<std::pair<unsigned, unsigned>> blocks;
};

void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class Outcomes : public TestFlow, public ::testing::WithParamInterface<FlowCase> {};

// A good and a clearly bad device stop early: the tone phase, far from every limit, a block or
// two after the example's min_blocks (3), the idle phase with its noisier figures before
// max_blocks (20);
// a station fault aborts with its reason and records nothing against the device.
TEST_P(Outcomes, VerdictReasonAndBlocksUsed) {
    const FlowCase& c = GetParam();
    const std::string tone = c.tone();
    const std::string idle = c.idle();
    const json result =
        run({"--tone-input", file("tone.txt", tone), "--idle-input", file("idle.txt", idle)},
            c.exit_code);
    EXPECT_EQ(result["device"], "MIC-0001");
    EXPECT_EQ(result["verdict"], c.verdict);
    const json runs = recorded();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["verdict"], c.verdict);
    EXPECT_EQ(runs[0]["uuid"], result["run"]);
    if (c.reason[0] != '\0') {
        EXPECT_NE(result["reason"].get<std::string>().find(c.reason), std::string::npos)
            << result["reason"];
        EXPECT_EQ(runs[0]["abort_reason"], result["reason"]);
        EXPECT_TRUE(result["quantities"].empty());
        // Out of the yield, and counted apart.
        EXPECT_EQ(
            yield().rfind("runs 0, passed 0 (0.0 %), failed 0; aborted 1 (not in the yield)\n", 0),
            0u)
            << yield();
    } else {
        EXPECT_EQ(result["quantities"].size(), 7u);
    }
    const auto used = blocks_used(result);
    ASSERT_EQ(used.size(), c.blocks.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
        EXPECT_GE(used[i], c.blocks[i].first) << "phase " << i;
        EXPECT_LE(used[i], c.blocks[i].second) << "phase " << i;
    }
    // A run that did not pass keeps what each phase read, as it came: the start of its input.
    const std::string raw = result.value("raw_capture", "");
    EXPECT_EQ(runs[0]["raw_capture"], raw);
    EXPECT_EQ(raw.empty(), c.exit_code == 0) << raw;
    const std::vector<std::pair<std::string, std::string>> inputs{{"tone.log", tone},
                                                                  {"idle.log", idle}};
    for (std::size_t i = 0; !raw.empty() && i < inputs.size(); ++i) {
        const fs::path kept = path(raw) / inputs[i].first;
        // Each phase that started has its file; none other.
        ASSERT_EQ(fs::exists(kept), i < used.size()) << kept;
        if (i < used.size()) {
            const std::string bytes = test_support::read_text(kept);
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(inputs[i].second.compare(0, bytes.size(), bytes), 0) << kept;
        }
    }
    EXPECT_EQ(fs::exists(path("results.sqlite.raw")) && !fs::is_empty(path("results.sqlite.raw")),
              !raw.empty());
}

const std::string kGarbage(20000, '\x7f');

INSTANTIATE_TEST_SUITE_P(
    Table, Outcomes,
    ::testing::Values(
        FlowCase{"GoodPasses",
                 [] { return blocks_of(kTone, 21); },
                 [] { return blocks_of(kQuiet, 21); },
                 0,
                 "pass",
                 "",
                 {{3, 5}, {3, 19}}},
        FlowCase{"QuietFails",
                 [] {
                     return blocks_of({"--tone", "1000", "--level", "-34", "--noise", "-70"}, 21);
                 },
                 [] { return blocks_of(kQuiet, 21); },
                 1,
                 "fail",
                 "",
                 {{3, 3}, {3, 19}}},
        FlowCase{"NoToneInTheTonePhase",
                 [] { return blocks_of(kQuiet, 21); },
                 [] { return blocks_of(kQuiet, 21); },
                 75,
                 "aborted",
                 "/tone.txt ended: no tone: is the calibrator on?",
                 {{0, 0}}},
        FlowCase{"CalibratorLeftOnInTheIdlePhase",
                 [] { return blocks_of(kTone, 21); },
                 [] { return blocks_of(kTone, 21); },
                 75,
                 "aborted",
                 "/idle.txt ended: a tone in the idle phase: is the calibrator still on?",
                 {{3, 5}, {0, 0}}},
        // The settling block, one measured, then quiet.
        FlowCase{"ToneStopsDuringItsPhase",
                 [] { return blocks_of(kTone, 2) + blocks_of(kQuiet, 4); },
                 [] { return blocks_of(kQuiet, 21); },
                 75,
                 "aborted",
                 "the tone went away during the tone phase",
                 {{1, 1}}},
        FlowCase{"Garbage",
                 [] { return kGarbage; },
                 [] { return blocks_of(kQuiet, 21); },
                 75,
                 "aborted",
                 "/tone.txt ended with no valid block for the tone phase",
                 {{0, 0}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TestFlow, OneStreamHoldingBothPhasesPasses) {
    // The tone phase takes the settling block and n (3 to 5, as a good part's above); the
    // 5 - n tone blocks left and the first quiet one (settling) go before the idle phase's.
    const json result =
        run({"--input", file("both.txt", blocks_of(kTone, 6) + blocks_of(kQuiet, 20))}, 0);
    EXPECT_EQ(result["verdict"], "pass");
    const unsigned n = blocks_used(result)[0];
    ASSERT_GE(n, 3u);
    ASSERT_LE(n, 5u);
    EXPECT_EQ(result["phases"][0]["skipped"], 1);
    EXPECT_EQ(result["phases"][1]["skipped"], 5 - n + 1);
}

// A device whose sensitivity sits on its limit is never sure: its tone phase runs to max_blocks
// (20), while the idle phase after it stops before.
TEST_F(TestFlow, DeviceNearALimitRunsToMaxBlocks) {
    const std::string tone = blocks_of(kTone, 21);
    // The limit is the level of the 20 blocks after the settling one: what the phase measures
    // at its end, and within the spread of what it measures on the way.
    const auto a =
        mictool({"analyze", "--format", "json",
                 file("measured.txt", tone.substr(mictool_test::row_offset(tone, 1, 0)))});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const double level = json::parse(a.out)["tone"]["level_dbfs"].get<double>();
    std::string limits = test_support::read_text(kExample);
    limits = std::regex_replace(limits, std::regex(R"(min = -27\.0)"),
                                fmt::format("min = {:.17g}", level));
    const json result = run({"--tone-input", file("tone.txt", tone), "--idle-input",
                             file("idle.txt", blocks_of(kQuiet, 21))},
                            -1, file("near.toml", limits));
    const auto used = blocks_used(result);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0], 20u);
    EXPECT_FALSE(result["phases"][0]["sure"].get<bool>());
    EXPECT_LT(used[1], 20u);
}

// Limits that state no repeatability for the idle phase's noise: the idle phase measures all
// max_blocks (20) blocks, since its own blocks' agreement is no honest ground to stop on, while
// the tone phase, whose limits state theirs, stops early; the station says why when it starts.
TEST_F(TestFlow, APhaseWithoutAStatedRepeatabilityRunsToMaxBlocks) {
    std::string limits = test_support::read_text(kExample);
    limits = std::regex_replace(limits, std::regex(R"((max = -78\.0\n)repeatability = [0-9.]+\n)"),
                                "$1");
    limits =
        std::regex_replace(limits, std::regex(R"((min = 52\.0\n)repeatability = [0-9.]+\n)"), "$1");
    const std::string lacking = file("lacking.toml", limits);
    const auto r = mictool({"test", "--device", "MIC-0001", "--limits", lacking, "--db", db(),
                            "--json", "--tone-input", file("tone.txt", blocks_of(kTone, 21)),
                            "--idle-input", file("idle.txt", blocks_of(kQuiet, 21))});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("mictool: note: " + lacking +
                         ": no repeatability is stated for noise, datasheet_snr: the phases that "
                         "complete them measure all 20 blocks"),
              std::string::npos)
        << r.err;
    const auto used = blocks_used(json::parse(r.out));
    ASSERT_EQ(used.size(), 2u);
    EXPECT_LE(used[0], 5u);
    EXPECT_EQ(used[1], 20u);
    // The shipped limits state every one: no note.
    const auto shipped =
        mictool({"test", "--device", "MIC-0001", "--limits", kExample, "--db", db(), "--tone-input",
                 path("tone.txt").string(), "--idle-input", path("idle.txt").string()});
    EXPECT_EQ(shipped.err.find("note:"), std::string::npos) << shipped.err;
}

// The raw stream kept for failure analysis is read again by analyze: a quiet part's tone and
// idle noise as recorded, a dead part's stuck line.
TEST_F(TestFlow, KeptRawStreamIsAnalyzedAgain) {
    const json quiet = run(
        {"--tone-input",
         file("tone.txt", blocks_of({"--tone", "1000", "--level", "-34", "--noise", "-70"}, 21)),
         "--idle-input", file("idle.txt", blocks_of(kQuiet, 21))},
        1);
    const fs::path kept = path(quiet["raw_capture"].get<std::string>());
    auto analyze = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"analyze", "--format", "json"});
        const auto r = mictool(args);
        return json::parse(r.out);
    };
    auto recorded_value = [&](const char* quantity) {
        for (const json& q : quiet["quantities"]) {
            if (q["quantity"] == quantity) {
                return q["value"].get<double>();
            }
        }
        return std::nan("");
    };
    // The kept stream holds the skipped blocks, the measured ones and what was read after them:
    // the measured blocks, cut out of it, give the recorded figures again.
    auto measured = [&](int phase, const char* name) {
        const json& p = quiet["phases"][phase];
        const std::string raw = test_support::read_text(kept / name);
        return std::vector<std::string>{
            "--blocks", std::to_string(p["blocks"].get<unsigned>()),
            file(std::string(name) + ".measured",
                 raw.substr(mictool_test::row_offset(raw, p["skipped"].get<unsigned>(), 0)))};
    };
    const json tone = analyze(measured(0, "tone.log"));
    EXPECT_NEAR(tone["tone"]["level_dbfs"].get<double>(), recorded_value("sensitivity"), 1e-9)
        << tone.dump();
    auto idle_args = measured(1, "idle.log");
    idle_args.insert(idle_args.begin(), {"--idle", "--weighting", "A"});
    const json idle = analyze(idle_args);
    EXPECT_NEAR(idle["band_level_dbfs"].get<double>(), recorded_value("noise"), 1e-9)
        << idle.dump();

    const json dead = run({"--tone-input", file("dead.txt", blocks_of({"--stall-clock"}, 3)),
                           "--idle-input", file("idle.txt", blocks_of(kQuiet, 21))},
                          1);
    const json stuck =
        analyze({(path(dead["raw_capture"].get<std::string>()) / "tone.log").string()});
    EXPECT_EQ(stuck["faults"][0]["kind"], "stuck-data-line") << stuck.dump();
}

// --keep-raw all keeps a good part's stream too; none keeps nothing, not even a failed one's.
TEST_F(TestFlow, KeepRawChoosesWhichRunsKeepTheirStream) {
    const std::string idle = file("idle.txt", blocks_of(kQuiet, 21));
    const json good = run({"--keep-raw", "all", "--tone-input",
                           file("good.txt", blocks_of(kTone, 21)), "--idle-input", idle},
                          0);
    const fs::path kept = path(good["raw_capture"].get<std::string>());
    EXPECT_TRUE(fs::exists(kept / "tone.log"));
    EXPECT_TRUE(fs::exists(kept / "idle.log"));
    const json quiet = run(
        {"--keep-raw", "none", "--tone-input",
         file("quiet.txt", blocks_of({"--tone", "1000", "--level", "-34", "--noise", "-70"}, 21)),
         "--idle-input", idle},
        1);
    EXPECT_FALSE(quiet.contains("raw_capture"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(path("results.sqlite.raw")), fs::directory_iterator()),
        1);
}

} // namespace
