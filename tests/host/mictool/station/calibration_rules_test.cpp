// What limits in dB SPL ask of their calibration: made at their tone, and no older than their
// calibration_max_age, or mictool test refuses before any device is measured.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "calibration.h"
#include "calibration_rules.h"
#include "limits_file.h"
#include "refusal.h"
#include "support.h"
#include "utc_time.h"

namespace {

using namespace mictool::station;
using mictool_test::mictool;
using mictool_test::sim_dump;
using test_support::write_text;

// A duration is a positive plain decimal followed by h or d, so "1.5d" gives 129600 seconds. A
// missing unit or number, a sign, zero, another unit, an exponent or a second point gives no value
// rather than a guess.
TEST(CalibrationRules, DurationsAndUtcTimesInSeconds) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } durations[] = {{"8h", 8 * 3600.0},     {"30d", 30 * 86400.0},   {"1.5d", 1.5 * 86400},
                     {"0.5h", 1800.0},       {"30", std::nullopt},    {"d", std::nullopt},
                     {"-1d", std::nullopt},  {"0d", std::nullopt},    {"1w", std::nullopt},
                     {"1e3h", std::nullopt}, {"1.2.3d", std::nullopt}};
    for (const auto& d : durations) {
        EXPECT_EQ(duration_seconds(d.text), d.seconds) << d.text;
    }
    // Seconds since 1970 as `date -u -d ... +%s` gives them.
    EXPECT_EQ(utc_seconds("1970-01-01T00:00:00Z"), 0);
    // The day after 29 February 2000, a leap day that a rule skipping every century year would
    // lose: 11017 days times 86400.
    EXPECT_EQ(utc_seconds("2000-03-01T00:00:00Z"), 951868800);
    EXPECT_EQ(utc_seconds("2024-02-29T23:59:59Z"), 1709251199);
    // A date without a time stands for its midnight in UTC.
    EXPECT_EQ(utc_seconds("2026-01-01"), 1767225600);
    // A day the month lacks is refused, not carried over into March.
    EXPECT_EQ(utc_seconds("2026-02-30T00:00:00Z"), std::nullopt);
}

const std::string kSplLimits = R"(name = "MEMS in dB SPL"
phases = ["tone", "idle"]
calibration_max_age = "30d"
[tone]
frequency = 1000.0
tolerance = 5
[limits.sensitivity]
unit = "dB SPL"
min = 93
max = 95
)";

TEST(CalibrationRules, LimitsFileBoundsReadAndRefused) {
    const LimitsFile f = parse_limits(kSplLimits, "l.toml");
    EXPECT_EQ(f.calibration.max_age_s, 30 * 86400.0);
    EXPECT_EQ(f.calibration.max_drift_db, 0.5); // left out
    const auto with = [](const std::string& line) {
        return kSplLimits.substr(0, kSplLimits.find("[tone]")) + line + "\n" +
               kSplLimits.substr(kSplLimits.find("[tone]"));
    };
    EXPECT_EQ(parse_limits(with("calibration_max_drift = 0.2"), "l.toml").calibration.max_drift_db,
              0.2);
    // Each replacement swaps the five characters of "30d", quotes included. A bare 30 fails on its
    // type, while "99999d" is well formed but too long and gets the same message as a malformed
    // one.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {std::string(kSplLimits).replace(kSplLimits.find("\"30d\""), 5, "30"),
         "l.toml:3: calibration_max_age: give a string"},
        {std::string(kSplLimits).replace(kSplLimits.find("\"30d\""), 5, "\"30 days\""),
         "l.toml:3: calibration_max_age: give hours or days"},
        {std::string(kSplLimits).replace(kSplLimits.find("\"30d\""), 5, "\"99999d\""),
         "l.toml:3: calibration_max_age: give hours or days"},
        {with("calibration_max_drift = 0"), "l.toml:4: calibration_max_drift: give more than 0"},
    };
    for (const auto& c : cases) {
        expect_refused(parse_limits, c.text, "l.toml", c.message);
    }
}

// mictool test with the station's clock set by SOURCE_DATE_EPOCH to 2026-03-01T00:00:00Z.
class CalibrationServes : public mictool_test::ScratchDir {
  protected:
    void SetUp() override {
        // The clock is fixed so that the ages of the dated calibrations below don't change with
        // the day the tests run. TearDown unsets it again, or later tests in this process would
        // inherit it.
        ScratchDir::SetUp();
        ::setenv("SOURCE_DATE_EPOCH", "1772323200", 1);
        // With a calibration made from -26 dBFS at 94 dB SPL, this tone reads 94, midway between
        // the limits of 93 and 95. The device therefore passes, and the exit code depends on the
        // calibration alone.
        write_text(path("tone.txt"), sim_dump({"--tone", "1000", "--level", "-26", "--noise", "-70",
                                               "--blocks", "21"}));
        write_text(path("idle.txt"), sim_dump({"--noise", "-70", "--blocks", "21"}));
    }
    void TearDown() override {
        ::unsetenv("SOURCE_DATE_EPOCH");
        ScratchDir::TearDown();
    }

    // Builds the calibration directly instead of running mictool calibrate, so a case can choose
    // its frequency and date freely. The recorded tone stays at 1000 Hz whatever hz says; both
    // files are overwritten on each call, but the database path is shared.
    test_support::ProcessResult test(const std::string& limits, double hz,
                                     const std::string& date) {
        write_text(path("limits.toml"), limits);
        CalibrationSource made;
        made.date_utc = date;
        made.tool_version = "v";
        write_text(path("cal.toml"), make_calibration(-26, hz, 94, made).text);
        return mictool({"test", "--device", "MIC-1", "--limits", path("limits.toml").string(),
                        "--calibration", path("cal.toml").string(), "--db",
                        path("r.sqlite").string(), "--tone-input", path("tone.txt").string(),
                        "--idle-input", path("idle.txt").string()});
    }
};

TEST_F(CalibrationServes, OtherFrequencyOrExpiredCalibrationRefusedByTest) {
    std::string in_dbfs = kSplLimits;
    // The search includes the opening quote, so it skips the "dB SPL" that ends the name and finds
    // the unit. The bounds then become -27 to -25 around the same -26 dBFS tone, and the 30d age
    // limit stays in place.
    in_dbfs.replace(in_dbfs.find("\"dB SPL\""), 8, "\"dBFS\"");
    in_dbfs.replace(in_dbfs.find("93"), 2, "-27");
    in_dbfs.replace(in_dbfs.find("95"), 2, "-25");
    // The tolerance of 5 Hz takes 995 to 1005 Hz, so 1004 passes and 1005.5 does not. The age
    // limit is inclusive: 30 January to 1 March is exactly 2592000 seconds and passes, and one
    // second more is refused although it still prints as 30.0 days.
    const struct {
        const char* what;
        std::string limits;
        double hz;
        const char* date;
        int exit_code;
        const char* message;
    } cases[] = {
        {"made at 250 Hz", kSplLimits, 250, "2026-02-28T00:00:00Z", 64,
         "made at 250.0 Hz, and the limits' tone is 1000.0 +- 5 Hz"},
        {"just off the tone's tolerance", kSplLimits, 1005.5, "2026-02-28T00:00:00Z", 64,
         "made at 1005.5 Hz"},
        {"60 days old", kSplLimits, 1000, "2025-12-31T00:00:00Z", 64,
         "made 2025-12-31T00:00:00Z, 60.0 days ago, and the limits take one at most 30d old"},
        {"30 days and a second", kSplLimits, 1000, "2026-01-29T23:59:59Z", 64, "30.0 days ago"},
        {"30 days to the second", kSplLimits, 1000, "2026-01-30T00:00:00Z", 0, ""},
        {"fresh, at the tone", kSplLimits, 1004, "2026-02-28T00:00:00Z", 0, ""},
        // Limits in dBFS need no calibration: one given is used, never refused.
        {"limits in dBFS", in_dbfs, 250, "2025-01-01T00:00:00Z", 0, ""},
    };
    for (const auto& c : cases) {
        const auto r = test(c.limits, c.hz, c.date);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
        // An accepted case has an empty message, which is found in any output, so there only the
        // exit code decides.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // A refusal must come before anything is recorded. All cases share one scratch directory,
        // so the refused ones have to stay ahead of the accepted ones, whose runs go into this
        // database.
        if (c.exit_code == 64) {
            EXPECT_FALSE(std::filesystem::exists(path("r.sqlite"))) << c.what;
        }
    }
}

} // namespace
