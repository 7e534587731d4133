// The microphone's frequency response and polarity: the step logic on blocks of known tones, and
// the whole chain (mictool stimulus -> micboard-sim with a microphone of known response or
// polarity -> mictool response) against the microphone's own numbers.
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "response/polarity.h"
#include "response/stepped_response.h"
#include "support.h"

namespace {

using namespace mictool;
using namespace mictool::response;
using json = nlohmann::json;
constexpr double kPi = std::numbers::pi;

// Blocks of a -26 dBFS tone (0 Hz: silence) as the board converts them.
const std::vector<Block>& tone_blocks(double hz) {
    static std::map<double, std::vector<Block>> cache;
    auto it = cache.find(hz);
    if (it == cache.end()) {
        const std::string dump =
            mictool_test::synthetic_dump(4, hz == 0 ? 1000 : hz, hz == 0 ? -250 : -26);
        it = cache.emplace(hz, mictool_test::accepted(mictool_test::parse_whole(dump, true))).first;
    }
    return it->second;
}

struct StepCase {
    const char* name;
    std::vector<double> played; // a block of each, in order (0: silence)
    bool complete;
    const char* problem; // part of problem(), "" for none
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class SteppedResponseTest : public ::testing::TestWithParam<StepCase> {};

// Steps 200, 1000 and 2000 Hz of 2 blocks each, one settling block dropped at each.
TEST_P(SteppedResponseTest, FindsEachStepByTheToneHeard) {
    const StepCase& c = GetParam();
    SteppedResponse steps({{{200, 2}, {1000, 2}, {2000, 2}}, 1000, {}}, 1);
    std::map<double, std::size_t> used;
    for (double hz : c.played) {
        steps.add(tone_blocks(hz)[used[hz]++ % 4]);
    }
    EXPECT_EQ(steps.complete(), c.complete);
    if (*c.problem == '\0') {
        EXPECT_EQ(steps.problem(), "");
    } else {
        EXPECT_NE(steps.problem().find(c.problem), std::string::npos) << steps.problem();
    }
    if (c.complete) {
        const auto points = steps.points();
        ASSERT_EQ(points.size(), 3u);
        for (const ResponsePoint& p : points) {
            EXPECT_EQ(p.blocks, 2u) << p.hz;
            // The same level at every step: the board's response is removed.
            EXPECT_NEAR(p.relative_db, 0, 0.05) << p.hz;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SteppedResponseTest,
    ::testing::Values(
        StepCase{"in_order_after_an_earlier_rounds_end",
                 {2000, 2000, 200, 200, 200, 200, 1000, 1000, 1000, 2000, 2000, 2000, 200},
                 true,
                 ""},
        StepCase{"silence_between_steps",
                 {200, 200, 200, 0, 1000, 1000, 0, 1000, 0, 2000, 2000, 2000},
                 true,
                 ""},
        StepCase{"step_too_short", {200, 200, 1000}, false, "the 200 Hz step lasted 1 of the 2"},
        StepCase{"step_missed", {200, 200, 200, 2000}, false, "the 1000 Hz step was not heard"},
        StepCase{"step_again",
                 {200, 200, 200, 1000, 1000, 1000, 200},
                 false,
                 "the 200 Hz step came again after 1000 Hz"},
        StepCase{"ended_during_a_step", {200, 200, 200, 1000, 1000}, false, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ResponsePlan, MaskIsInterpolatedOnLogFrequencyAndEndsAtItsPoints) {
    const std::vector<MaskPoint> mask = {{100, -6, 2}, {1000, -1, 1}};
    // sqrt(100 * 1000) = 316.2 Hz is halfway on a log axis.
    const auto mid = mask_at(mask, std::sqrt(100.0 * 1000.0));
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->min_db, -3.5, 1e-9);
    EXPECT_NEAR(mid->max_db, 1.5, 1e-9);
    EXPECT_FALSE(mask_at(mask, 99));
    EXPECT_FALSE(mask_at(mask, 1001));
    EXPECT_NEAR(mask_at(mask, 1000)->min_db, -1, 1e-12);
}

class ResponseChain : public mictool_test::ScratchDir {
  protected:
    std::string file(const std::string& name, const std::string& text) {
        test_support::write_text(path(name), text);
        return path(name).string();
    }
    // The board's dump of a microphone hearing `wav`.
    std::string dump(const std::string& name, const std::string& wav, std::vector<std::string> more,
                     unsigned blocks) {
        std::vector<std::string> args = {"--wav", wav,        "--noise",
                                         "-90",   "--blocks", std::to_string(blocks)};
        args.insert(args.end(), more.begin(), more.end());
        return file(name, mictool_test::sim_dump(args));
    }
};

// Linear in dB over log frequency between two of the file's points.
double between(double hz, double fa, double da, double fb, double db) {
    return da + std::log(hz / fa) / std::log(fb / fa) * (db - da);
}

// A microphone with a low-cut and a resonance: its response file, read back within 0.2 dB at
// every step after the board's own response is removed; a mask it breaks fails it; an inverted
// microphone fails polarity.
TEST_F(ResponseChain, RecoversTheMicrophonesResponseAndPolarity) {
    const std::string limits = file("limits.toml", R"(name = "response"
phases = ["response", "polarity"]
settle_blocks = 1
[response]
steps = [[100.0, 2], [180.0, 2], [400.0, 2], [1000.0, 2], [1600.0, 2], [2000.0, 2], [2400.0, 2]]
mask = [[100.0, -12.0, 3.0], [1000.0, -1.0, 1.0], [2400.0, -3.0, 3.0]]
[polarity]
frequency = 500.0
second = -6.0
phase = 0.0
)");
    const std::string mic = file("mic.txt", "50 -15\n200 -3\n500 0\n1000 0\n2000 +5\n2800 -1\n");
    const std::string wav = path("stimulus.wav").string();
    auto r = mictool_test::mictool({"stimulus", "--limits", limits, wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::map<double, double> expected = {
        {100, between(100, 50, -15, 200, -3)},   {180, between(180, 50, -15, 200, -3)},
        {400, between(400, 200, -3, 500, 0)},    {1000, 0},
        {1600, between(1600, 1000, 0, 2000, 5)}, {2000, 5},
        {2400, between(2400, 2000, 5, 2800, -1)}};
    const unsigned blocks = 7 * 5 + 12;
    r = mictool_test::mictool({"response", "--limits", limits, "--json",
                               dump("shaped.txt", wav, {"--mic-response", mic}, blocks)});
    // 2 kHz stands 5 dB up, above the mask's 3 dB there: the device fails.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j["points"].size(), expected.size()) << r.out;
    for (const json& p : j["points"]) {
        const double hz = p["hz"];
        EXPECT_NEAR(p["db"].get<double>(), expected.at(hz), 0.2) << hz << " Hz";
        EXPECT_EQ(p["pass"], hz != 2000 && hz != 1600) << hz << " Hz";
    }
    EXPECT_EQ(j["polarity"]["normal"], true);

    r = mictool_test::mictool({"response", "--limits", limits, "--json",
                               dump("inverted.txt", wav, {"--invert"}, blocks)});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    j = json::parse(r.out);
    for (const json& p : j["points"]) {
        EXPECT_NEAR(p["db"].get<double>(), 0, 0.2) << p["hz"];
        EXPECT_TRUE(p["pass"].get<bool>());
    }
    EXPECT_EQ(j["polarity"]["normal"], false);
    EXPECT_NEAR(j["polarity"]["angle_deg"].get<double>(), 180, 5);
}

// The polarity relation survives any delay between the loudspeaker and the board: the
// stimulus, cos(w t) + 0.5 cos(2 w t), starts after silences that are no whole number of either
// period, and the microphone is normal or inverted.
TEST_F(ResponseChain, PolarityHoldsAtAnyDelay) {
    const PolarityPlan plan{500, 20 * std::log10(0.5), 0};
    for (const double delay_ms : {0.0, 0.23, 0.77, 1.31, 13.9}) {
        const std::string wav = path("delayed.wav").string();
        {
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* sf = sf_open(wav.c_str(), SFM_WRITE, &info);
            ASSERT_NE(sf, nullptr);
            std::vector<float> x(48000 * 5);
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double t = i / 48000.0 - delay_ms / 1000;
                const double w = 2 * kPi * 500;
                x[i] =
                    t < 0
                        ? 0.0f
                        : static_cast<float>(0.05 * (std::cos(w * t) + 0.5 * std::cos(2 * w * t)));
            }
            ASSERT_EQ(sf_write_float(sf, x.data(), static_cast<sf_count_t>(x.size())),
                      static_cast<sf_count_t>(x.size()));
            sf_close(sf);
        }
        for (const bool inverted : {false, true}) {
            std::vector<std::string> args = {"--wav", wav, "--blocks", "5"};
            if (inverted) {
                args.push_back("--invert");
            }
            auto r = test_support::run_process([&] {
                std::vector<std::string> argv{MICBOARD_SIM};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            }());
            ASSERT_EQ(r.exit_code, 0) << r.err;
            PolarityMeter meter(plan);
            for (const Block& b : mictool_test::accepted(mictool_test::parse_whole(r.out, true))) {
                ASSERT_TRUE(hears_polarity_stimulus(b, plan));
                meter.add(b);
            }
            const auto reading = meter.reading();
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->normal(), !inverted) << delay_ms << " ms";
            EXPECT_NEAR(reading->angle_deg, inverted ? 180 : 0, 5) << delay_ms << " ms";
        }
    }
}

// The stimulus file: each step's sine, then the polarity stimulus, whose positive peaks stand
// twice as high as its negative ones (cos x + g cos 2x with g = -6 dB: 1 + g against 0.75).
TEST_F(ResponseChain, StimulusPlaysTheStepsThenAnAsymmetricWave) {
    const std::string wav = path("s.wav").string();
    const auto r = mictool_test::mictool({"stimulus", "--steps", "200,1000", "--step-seconds",
                                          "0.5", "--polarity", "500", "--polarity-seconds", "1",
                                          "--level", "-20", wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    std::vector<double> x(static_cast<std::size_t>(info.frames));
    sf_read_double(sf, x.data(), info.frames);
    sf_close(sf);
    ASSERT_EQ(info.samplerate, 48000);
    ASSERT_EQ(x.size(), 48000u * 2);
    const double a = std::pow(10.0, -20 / 20.0);
    for (std::size_t i : {12000u, 13001u}) { // inside the 200 Hz step
        EXPECT_NEAR(x[i], a * std::sin(2 * kPi * 200 * i / 48000.0), 1e-5) << i;
    }
    for (std::size_t i : {36000u, 36999u}) { // inside the 1 kHz step
        EXPECT_NEAR(x[i], a * std::sin(2 * kPi * 1000 * (i - 24000) / 48000.0), 1e-5) << i;
    }
    double high = 0;
    double low = 0;
    for (std::size_t i = 48000 + 2000; i < x.size() - 2000; ++i) {
        high = std::max(high, x[i]);
        low = std::min(low, x[i]);
    }
    const double g = std::pow(10.0, -6 / 20.0);
    EXPECT_NEAR(high, a * (1 + g), 1e-3 * a);
    const double c = -1 / (4 * g); // where cos x + g cos 2x is lowest
    EXPECT_NEAR(low, a * (c + g * (2 * c * c - 1)), 1e-3 * a);
}

} // namespace
