// The live view: the running average follows a step as an exponential average does, the peak
// hold and the meter's holds keep what they should for as long as they should, and a clip is a
// sample at a rail after the converter's start-up; the analysis' faults and a missing tone reach
// the result.
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "live_view.h"

namespace {

using mictool::Block;
using mictool::kPcmRate;
using mictool::kRows;
using mictool::serve::LiveSettings;
using mictool::serve::LiveView;
using nlohmann::json;

Block tone_block(double dbfs, unsigned index = 0, double hz = 1000.0) {
    Block block;
    const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
    for (unsigned i = 0; i < kRows; ++i) {
        // Each block at another phase, as the board's blocks are.
        const double t = (i + 37.0 * index) / kPcmRate;
        block.pcm[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
        block.word[i] = static_cast<std::uint16_t>(0x5A5A ^ (i * 0x0101)); // a moving data line
    }
    return block;
}

// The blocks are printed PCM of known level: measured as printed, the board's response left in.
LiveSettings settings(unsigned average_blocks, unsigned hold_blocks) {
    LiveSettings s;
    s.analysis.board_levels = true;
    s.average_blocks = average_blocks;
    s.hold_blocks = hold_blocks;
    return s;
}

// A quiet microphone: a few codes of deterministic noise, no tone.
Block noise_block() {
    Block block = tone_block(-200);
    std::uint32_t state = 12345;
    for (std::int16_t& sample : block.pcm) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<int>(state >> 29) - 4);
    }
    return block;
}

std::string fault_kinds(const json& faults) {
    std::string kinds;
    for (const json& f : faults) {
        kinds += (kinds.empty() ? "" : ",") + f["kind"].get<std::string>();
        EXPECT_FALSE(f["detail"].get<std::string>().empty()) << f.dump();
    }
    return kinds;
}

double level(const json& result, const char* which) {
    return result[which]["tone"]["level_dbfs"].get<double>();
}

double spectrum_peak(const json& result, const char* which) {
    double peak = -1000;
    for (const json& v : result["spectrum"][which]) {
        peak = std::max(peak, v.get<double>());
    }
    return peak;
}

TEST(ServeLiveView, AverageStartsAtTheFirstBlockThenFollowsAStepExponentially) {
    LiveView view(settings(8, 4));
    json r;
    for (unsigned b = 0; b < 8; ++b) {
        r = view.add(tone_block(-40, b));
        EXPECT_NEAR(level(r, "average"), level(r, "now"), 0.05) << "block " << b;
    }
    // After a step up by 30 dB (a power ratio of 1000), the old level weighs (7/8)^n.
    for (unsigned n = 1; n <= 40; ++n) {
        r = view.add(tone_block(-10, 8 + n));
        const double old = std::pow(7.0 / 8.0, n);
        const double behind_db = 10 * std::log10(1 - old + old / 1000);
        if (n == 1 || n == 5 || n == 40) {
            EXPECT_NEAR(level(r, "average") - level(r, "now"), behind_db, 0.1) << n;
        }
    }
    EXPECT_EQ(r["averaged_blocks"], 8);
}

TEST(ServeLiveView, PeakHoldKeepsTheLoudestBlockUntilReset) {
    LiveView view(LiveSettings{});
    view.add(tone_block(-6));
    json r = view.add(tone_block(-40, 1));
    EXPECT_NEAR(spectrum_peak(r, "peak_hold"), spectrum_peak(view.add(tone_block(-6, 2)), "now"),
                0.2);
    EXPECT_NEAR(spectrum_peak(r, "now"), -40, 0.5);

    view.request_reset();
    r = view.add(tone_block(-40, 3));
    EXPECT_NEAR(spectrum_peak(r, "peak_hold"), spectrum_peak(r, "now"), 1e-9);
}

TEST(ServeLiveView, MeterHoldsPeakAndClipForHoldBlocksOnly) {
    LiveView view(settings(8, 3));
    Block loud = tone_block(-20);
    loud.pcm[200] = 32767;
    json r = view.add(loud);
    EXPECT_TRUE(r["meter"]["clip"]);
    EXPECT_NEAR(r["meter"]["peak_dbfs"].get<double>(), 0.0, 0.01);
    for (unsigned b = 1; b < 3; ++b) {
        r = view.add(tone_block(-40, b));
        EXPECT_FALSE(r["meter"]["clip"]);
        EXPECT_TRUE(r["meter"]["clip_held"]) << b;
        EXPECT_NEAR(r["meter"]["peak_hold_dbfs"].get<double>(), 0.0, 0.01) << b;
    }
    r = view.add(tone_block(-40, 3));
    EXPECT_FALSE(r["meter"]["clip_held"]);
    EXPECT_NEAR(r["meter"]["peak_hold_dbfs"].get<double>(), -40, 0.1);
    EXPECT_NEAR(r["meter"]["level_dbfs"].get<double>(), -40, 0.1);
}

TEST(ServeLiveView, ClipIsASampleAtARailAfterTheStartUp) {
    struct Case {
        unsigned row;
        std::int16_t sample;
        bool clip;
    };
    const Case cases[] = {
        {255, 32767, true},   {16, -32768, true},  {100, 32766, false},
        {100, -32767, false}, {15, -32768, false}, // inside the converter's start-up
    };
    for (const Case& c : cases) {
        LiveView view(LiveSettings{});
        Block block = tone_block(-30);
        block.pcm[c.row] = c.sample;
        EXPECT_EQ(view.add(block)["meter"]["clip"], c.clip) << c.row << " " << c.sample;
    }
}

TEST(ServeLiveView, CalibratedLevelsAreAlsoInDbSpl) {
    LiveSettings calibrated;
    calibrated.spl_offset_db = 120.25;
    const json plain = LiveView(LiveSettings{}).add(tone_block(-20));
    const json r = LiveView(calibrated).add(tone_block(-20));
    for (const char* which : {"now", "average"}) {
        EXPECT_FALSE(plain[which]["tone"].contains("level_db_spl")) << which;
        EXPECT_DOUBLE_EQ(r[which]["tone"]["level_db_spl"].get<double>(), level(r, which) + 120.25)
            << which;
    }
}

TEST(ServeLiveView, FaultsAndAMissingToneReachTheResult) {
    Block stuck; // words all 0x0000 and the PCM at 0: a stalled clock
    struct Case {
        const char* name;
        Block block;
        const char* faults;
        bool tone;
    };
    const Case cases[] = {
        {"tone", tone_block(-20), "", true},
        {"stuck", stuck, "stuck-data-line", false},
        {"noise", noise_block(), "no-tone", false},
    };
    for (const Case& c : cases) {
        LiveView view(LiveSettings{});
        const json r = view.add(c.block);
        for (const char* which : {"now", "average"}) {
            // A case without faults has none at all; one with faults names that one first.
            const std::string kinds = fault_kinds(r[which]["faults"]);
            const bool expected = *c.faults == '\0' ? kinds.empty() : kinds.rfind(c.faults, 0) == 0;
            EXPECT_TRUE(expected) << c.name << " " << which << ": " << r[which]["faults"].dump();
            EXPECT_EQ(!r[which]["tone"].is_null(), c.tone) << c.name << " " << which;
        }
        if (c.tone) {
            EXPECT_NEAR(r["now"]["tone"]["frequency_hz"].get<double>(), 1000, 1) << c.name;
            EXPECT_EQ(fault_kinds(r["now"]["faults"]), "") << c.name;
        } else {
            EXPECT_TRUE(r["now"]["snr_db"].is_null()) << c.name;
        }
    }
}

// Another part on the fixture (a dead one after a good one), or another tone, is another signal:
// the average and the holds begin again with it. A level step of the same tone is not (the
// exponential test above keeps averaging across one).
TEST(ServeLiveView, AverageAndHoldsStartAgainWhenTheSignalChanges) {
    Block stuck; // a stalled clock: every word and sample 0
    struct Case {
        const char* name;
        Block next;
        bool again;
    };
    const Case cases[] = {
        {"dead part", stuck, true},
        {"quiet part", noise_block(), true},
        {"another tone", tone_block(-20, 9, 1500), true},
        {"same tone, 1 bin off", tone_block(-20, 9, 1000 + mictool::kBinHz), false},
        {"same tone, overloaded", tone_block(-0.1, 9), false},
    };
    for (const Case& c : cases) {
        LiveView view(settings(8, 4));
        for (unsigned b = 0; b < 6; ++b) {
            view.add(tone_block(-6, b));
        }
        const json r = view.add(c.next);
        EXPECT_EQ(r["averaged_blocks"], c.again ? 1 : 7) << c.name;
        EXPECT_EQ(r["restarts"], c.again ? 1 : 0) << c.name;
        if (c.again) {
            // Nothing of the good part's -6 dBFS tone is left anywhere.
            EXPECT_EQ(r["average"]["tone"].is_null(), r["now"]["tone"].is_null()) << c.name;
            EXPECT_EQ(r["spectrum"]["average"], r["spectrum"]["now"]) << c.name;
            EXPECT_EQ(r["spectrum"]["peak_hold"], r["spectrum"]["now"]) << c.name;
            EXPECT_LT(r["meter"]["peak_hold_dbfs"].get<double>(), -15) << c.name;
        }
    }
}

// A-weighting (IEC 61672) written out again here: the idle figure's expected weighting.
double a_weight_db(double f) {
    const double f2 = f * f;
    const double ra = 12194.0 * 12194.0 * f2 * f2 /
                      ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                       (f2 + 12194.0 * 12194.0));
    return 20 * std::log10(ra) + 2.0;
}

// Without a tone the page gives the band's noise A-weighted, in dB(A) SPL when calibrated: white
// noise over the band reads lower A-weighted than unweighted by the weighting's mean power.
TEST(ServeLiveView, IdleNoiseIsAWeightedAndInDbSplWhenCalibrated) {
    LiveSettings calibrated = settings(8, 4);
    calibrated.spl_offset_db = 120.25;
    const json r = LiveView(calibrated).add(noise_block());
    const double lo = r["settings"]["band_hz"][0].get<double>();
    const double hi = r["settings"]["band_hz"][1].get<double>();
    double sum = 0;
    const int steps = 2000;
    for (int i = 0; i < steps; ++i) {
        sum += std::pow(10.0, a_weight_db(lo + (hi - lo) * (i + 0.5) / steps) / 10);
    }
    const double mean_weight_db = 10 * std::log10(sum / steps);
    for (const char* which : {"now", "average"}) {
        const double a = r[which]["noise_a_dbfs"].get<double>();
        EXPECT_NEAR(a - r[which]["noise_floor_dbfs"].get<double>(), mean_weight_db, 1.0) << which;
        EXPECT_NEAR(r[which]["noise_db_spl_a"].get<double>(), a + 120.25, 0.011) << which;
    }
    const json plain = LiveView(settings(8, 4)).add(noise_block());
    EXPECT_FALSE(plain["now"].contains("noise_db_spl_a"));
    EXPECT_FALSE(LiveView(calibrated).add(tone_block(-20))["now"].contains("noise_db_spl_a"));
}

} // namespace
