// The response and polarity phases of the shipped limits: a loudspeaker playing `mictool
// stimulus` to simulated microphones of known response and polarity, read by `mictool test`.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using nlohmann::json;

const std::string kExample = MICBOARD_SOURCE_DIR "/host/mictool/station/examples/"
                                                 "board-microphone.toml";

// Blocks for the stimulus of the shipped limits: 6 steps of 5 blocks, 11 of polarity stimulus.
constexpr unsigned kStimulusBlocks = 6 * 5 + 11;

class ResponsePhases : public mictool_test::ScratchDir {
  protected:
    std::string file(const std::string& name, const std::string& bytes) {
        test_support::write_text(path(name), bytes);
        return path(name).string();
    }
    // The stimulus the example's limits ask for, written once.
    std::string stimulus() {
        static const std::string wav = [] {
            const std::string path = ::testing::TempDir() + "response_phase_stimulus.wav";
            const auto r = mictool({"stimulus", "--limits", kExample, path});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            return path;
        }();
        return wav;
    }
    // Runs the example's four phases; the microphone's own response and polarity from `mic`.
    json run(const std::vector<std::string>& mic, int exit_code) {
        std::vector<std::string> sim = {"--wav", stimulus(), "--noise",
                                        "-90",   "--blocks", std::to_string(kStimulusBlocks)};
        sim.insert(sim.end(), mic.begin(), mic.end());
        const auto r = mictool(
            {"test", "--device", "MIC-0001", "--limits", kExample, "--db",
             path("results.sqlite").string(), "--json", "--tone-input",
             file("tone.txt", sim_dump({"--tone", "1000", "--noise", "-95", "--blocks", "21"})),
             "--idle-input", file("idle.txt", sim_dump({"--noise", "-95", "--blocks", "21"})),
             "--response-input", file("response.txt", sim_dump(sim))});
        EXPECT_EQ(r.exit_code, exit_code) << r.err << r.out;
        return r.out.empty() ? json() : json::parse(r.out);
    }
};

// The steps' rows of a result: frequency -> value, pass.
std::map<double, std::pair<double, bool>> steps_of(const json& result) {
    std::map<double, std::pair<double, bool>> steps;
    for (const json& q : result["quantities"]) {
        const std::string key = q["quantity"];
        if (key.rfind("response_", 0) == 0) {
            steps[std::stod(key.substr(9))] = {q["value"].get<double>(), q["pass"].get<bool>()};
        }
    }
    return steps;
}

// Linear in dB over log frequency between two points of the microphone's file.
double between(double hz, double fa, double da, double fb, double db) {
    return da + std::log(hz / fa) / std::log(fb / fa) * (db - da);
}

// A microphone with a low-cut and a rise towards its resonance, inside the example's mask: every
// step reads the microphone's own response within 0.2 dB, stored with the run, and it passes.
TEST_F(ResponsePhases, GoodMicrophoneWithALowCutAndAResonancePasses) {
    const std::string mic = file("mic.txt", "50 -9\n200 -1\n500 0\n1000 0\n3000 +4\n");
    const json result = run({"--mic-response", mic}, 0);
    EXPECT_EQ(result["verdict"], "pass") << result.dump();
    const std::map<double, double> expected = {{100, between(100, 50, -9, 200, -1)},
                                               {200, -1},
                                               {500, 0},
                                               {1000, 0},
                                               {2000, between(2000, 1000, 0, 3000, 4)},
                                               {2400, between(2400, 1000, 0, 3000, 4)}};
    const auto steps = steps_of(result);
    ASSERT_EQ(steps.size(), expected.size()) << result.dump();
    for (const auto& [hz, db] : expected) {
        EXPECT_NEAR(steps.at(hz).first, db, 0.2) << hz << " Hz";
        EXPECT_TRUE(steps.at(hz).second) << hz << " Hz";
    }
    // The record keeps each step with the mask's bounds there, and the polarity.
    const auto r =
        mictool({"results", "--db", path("results.sqlite").string(), "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json runs = json::parse(r.out);
    ASSERT_EQ(runs.size(), 1u);
    std::map<std::string, json> stored;
    for (const json& m : runs[0]["measurements"]) {
        stored[m["quantity"]] = m;
    }
    ASSERT_TRUE(stored.count("response_2000hz")) << r.out;
    EXPECT_NEAR(stored["response_2000hz"]["value"].get<double>(), expected.at(2000), 0.2);
    EXPECT_EQ(stored["response_2000hz"]["min"], -2.0);
    EXPECT_EQ(stored["response_2000hz"]["max"], 3.0);
    ASSERT_TRUE(stored.count("polarity"));
    EXPECT_NEAR(stored["polarity"]["value"].get<double>(), 0, 5);
}

// A resonance that stands 5 dB up at 2 kHz (the mask allows 3) fails the device there only (at
// 2.4 kHz it has fallen to 2.3 dB, inside the mask's 4); an inverted microphone, flat, fails its
// polarity only.
TEST_F(ResponsePhases, ResponseOutsideTheMaskAndInvertedMicrophoneFail) {
    const std::string peaked = file("peaked.txt", "500 0\n1000 0\n2000 5\n2800 0\n");
    json result = run({"--mic-response", peaked}, 1);
    EXPECT_EQ(result["verdict"], "fail");
    for (const auto& [hz, step] : steps_of(result)) {
        EXPECT_EQ(step.second, hz != 2000) << hz << " Hz: " << step.first;
    }
    result = run({"--invert"}, 1);
    EXPECT_EQ(result["verdict"], "fail");
    for (const json& q : result["quantities"]) {
        EXPECT_EQ(q["pass"], q["quantity"] != "polarity") << q.dump();
        if (q["quantity"] == "polarity") {
            EXPECT_NEAR(q["value"].get<double>(), 180, 5);
        }
    }
}

// Steps played too short for the limits' blocks are the generator's fault: the run aborts.
TEST_F(ResponsePhases, StepsTooShortAbortTheRun) {
    const std::string wav = path("short.wav").string();
    auto r = mictool({"stimulus", "--limits", kExample, "--step-seconds", "1.2", wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = mictool({"test", "--device", "MIC-0001", "--limits", kExample, "--db",
                 path("results.sqlite").string(), "--json", "--tone-input",
                 file("tone.txt", sim_dump({"--tone", "1000", "--noise", "-95", "--blocks", "21"})),
                 "--idle-input", file("idle.txt", sim_dump({"--noise", "-95", "--blocks", "21"})),
                 "--response-input", file("r.txt", sim_dump({"--wav", wav, "--blocks", "12"}))});
    EXPECT_EQ(r.exit_code, 75) << r.err;
    const json result = json::parse(r.out);
    EXPECT_EQ(result["verdict"], "aborted");
    EXPECT_NE(result["reason"].get<std::string>().find("make the generator's steps longer"),
              std::string::npos)
        << result["reason"];
}

} // namespace
