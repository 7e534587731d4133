// mictool calibrate on the simulated board: the calibrator's tones it refuses, each with its
// message, and a reference microphone of known sensitivity in place of a calibrator.
#include <filesystem>

#include <gtest/gtest.h>

#include "calibration.h"
#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using test_support::write_text;
namespace fs = std::filesystem;

// The calibrator, 21 blocks of micboard-sim with these arguments (a steady -26 dBFS, 1 kHz tone
// unless they say otherwise).
std::string calibrator(std::vector<std::string> args) {
    args.insert(args.end(), {"--blocks", "21"});
    return sim_dump(args);
}

class Calibrate : public mictool_test::ScratchDir {
  protected:
    test_support::ProcessResult calibrate(const std::string& stream,
                                          std::vector<std::string> more = {}) {
        write_text(path("calibrator.txt"), stream);
        std::vector<std::string> args{"calibrate", "--input", path("calibrator.txt").string(),
                                      "--out", out()};
        args.insert(args.end(), more.begin(), more.end());
        return mictool(args);
    }
    std::string out() const { return path("cal.toml").string(); }
};

TEST_F(Calibrate, ToneUnfitToCalibrateWithIsRefusedAndNothingWritten) {
    const std::vector<std::string> tone{"--tone", "1000", "--level", "-26"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), tone.begin(), tone.end());
        return calibrator(more);
    };
    // Half the blocks 0.3 dB louder than the others: the calibrator moved in its seat.
    const std::string stepped = sim_dump({"--tone", "1000", "--level", "-26", "--blocks", "10"}) +
                                sim_dump({"--tone", "1000", "--level", "-25.7", "--blocks", "11"});
    const struct {
        const char* what;
        std::string stream;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        // Band noise about 18 dB under -40 dBFS over the PDM band: an SNR near 33 dB.
        {"noisy", with({"--noise", "-40"}), {}, "too noisy: SNR 3"},
        // 1.5 % off: outside a class 1 calibrator's 1 %.
        {"off frequency",
         calibrator({"--tone", "1015", "--level", "-26"}),
         {},
         "off its frequency: 1015.0 Hz, 15.0 Hz from the stated 1000.0 Hz"},
        {"stated elsewhere", with({}), {"--frequency", "250"}, "off its frequency: 1000.0 Hz"},
        {"clipped", calibrator({"--tone", "1000", "--level", "-0.5"}), {}, "clipped: "},
        {"unsteady", stepped, {}, "unsteady: its level moved 0.30 dB"},
        {"dead line", calibrator({"--stall-clock"}), {}, "faulty: "},
        {"two tones",
         calibrator({"--tone", "1000,1500", "--level", "-26"}),
         {},
         "faulty: several-tones"},
        {"switched off", calibrator({"--noise", "-70"}), {}, "no tone: is the calibrator on"},
    };
    for (const auto& c : cases) {
        const auto r = calibrate(c.stream, c.options);
        EXPECT_EQ(r.exit_code, 65) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find(std::string("mictool: calibrator refused: ") + c.message), 0u)
            << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(out())) << c.what;
    }
    // The same calibrator steady, at its frequency and quiet enough is taken.
    const auto good = calibrate(with({"--noise", "-55"}));
    EXPECT_EQ(good.exit_code, 0) << good.err;
}

TEST_F(Calibrate, ReferenceMicrophoneOfKnownSensitivityGivesTheTonesLevel) {
    // A -20 dBFS reading by a -26 dBFS/Pa reference: the tone is 6 dB over 1 Pa.
    const auto r = calibrate(calibrator({"--tone", "1000", "--level", "-20"}),
                             {"--reference-sensitivity", "-26", "--calibrator-id", "REF-3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto c = mictool::station::load_calibration(out());
    EXPECT_NEAR(c.dbfs_per_pa, -26.0, 1e-3);
    EXPECT_NEAR(c.reference_spl, 93.98 + 6.0, 0.01);
    ASSERT_TRUE(c.reference_sensitivity);
    EXPECT_EQ(*c.reference_sensitivity, -26.0);
    EXPECT_EQ(c.calibrator_id, "REF-3");
    // A calibrator's level and a reference's sensitivity are two ways, never both.
    const auto both = calibrate(calibrator({"--tone", "1000", "--level", "-20"}),
                                {"--reference-sensitivity", "-26", "--reference-spl", "94"});
    EXPECT_EQ(both.exit_code, 64) << both.err;
}

} // namespace

namespace {

// The calibration check on the line: a device tested with the calibration, the calibrator
// measured again as it drifted, the run suspect until someone confirms it.
TEST_F(Calibrate, DriftedCalibratorMarksTheRunsSinceTheLastCheck) {
    ASSERT_EQ(calibrate(calibrator({"--tone", "1000", "--level", "-26"})).exit_code, 0);
    const std::string db = path("results.sqlite").string();
    write_text(path("tone.txt"),
               calibrator({"--tone", "1000", "--level", "-26", "--noise", "-70"}));
    write_text(path("idle.txt"), calibrator({"--noise", "-70"}));
    const auto test = [&] {
        return mictool(
            {"test", "--device", "MIC-0001", "--limits",
             mictool_test::tone_and_idle_example(
                 MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml"),
             "--calibration", out(), "--db", db, "--tone-input", path("tone.txt").string(),
             "--idle-input", path("idle.txt").string()});
    };
    const auto check = [&](const char* level) {
        write_text(path("again.txt"), calibrator({"--tone", "1000", "--level", level}));
        return mictool({"calibrate", "--check", out(), "--input", path("again.txt").string(),
                        "--db", db, "--operator", "ann"});
    };
    ASSERT_EQ(test().exit_code, 0);
    // The calibrator as it was: no drift, whichever side of zero the last digits fall.
    const auto same = check("-26");
    EXPECT_NE(same.out.find(" +0.00 dB since the calibration"), std::string::npos) << same.out;
    const auto good = check("-26.3"); // within 0.5 dB
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_NE(good.out.find("-0.30 dB since the calibration"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find(": good"), std::string::npos) << good.out;
    ASSERT_EQ(test().exit_code, 0); // run 2, after the good check
    const auto drifted = check("-25.3");
    EXPECT_EQ(drifted.exit_code, 1) << drifted.err;
    EXPECT_NE(drifted.out.find("+0.70 dB since the calibration"), std::string::npos) << drifted.out;
    EXPECT_NE(drifted.out.find("1 runs since the last good check marked suspect: 2"),
              std::string::npos)
        << drifted.out;
    const auto listed = [&] { return mictool({"results", "--db", db}).out; };
    EXPECT_NE(listed().find("SUSPECT"), std::string::npos) << listed();
    const auto yield = [&] { return mictool({"results", "--db", db, "--yield"}).out; };
    EXPECT_EQ(yield().rfind("runs 1, passed 1", 0), 0u) << yield();
    const auto confirmed =
        mictool({"results", "--db", db, "--confirm-suspect", "2", "--by", "eve"});
    EXPECT_EQ(confirmed.exit_code, 0) << confirmed.err;
    EXPECT_EQ(listed().find("SUSPECT"), std::string::npos) << listed();
    EXPECT_EQ(yield().rfind("runs 2, passed 2", 0), 0u) << yield();
    // A check of a calibrator that is itself unfit records nothing.
    EXPECT_EQ(check("-0.5").exit_code, 65);
}

} // namespace
