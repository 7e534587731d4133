// The calibration: from a calibrator's reading to dB SPL, through its file and back.
#include <gtest/gtest.h>

#include "calibration.h"
#include "exit_status.h"
#include "quantity.h"
#include "refusal.h"
#include "tool_error.h"

namespace {

using namespace mictool::station;

// Writes and parses each level, so the numbers checked have been through the file's decimal text.
// For -26.23 dBFS the offset is 120.23 dB, which brings the tone back to 94.
TEST(Calibration, ToneCalibratedAt94ReadsBack94ThroughTheFile) {
    for (double level : {-26.23, -3.5, -60.0}) {
        const Calibration written = make_calibration(
            level, 1000.0, 94.0, {.date_utc = "2025-01-31T12:00:00Z", .tool_version = "0.1.0"});
        const Calibration read = parse_calibration(written.text, "cal.toml");
        EXPECT_NEAR(level + read.spl_offset_db(), 94.0, 1e-5) << level;
        // 1 Pa is 93.98 dB SPL: the same tone 0.02 dB lower.
        EXPECT_NEAR(read.dbfs_per_pa, level - 0.0206, 1e-4);
        EXPECT_EQ(read.date_utc, "2025-01-31T12:00:00Z");
        // The parsed calibration keeps the file's text unchanged, not a rewritten form of it.
        EXPECT_EQ(read.text, written.text);
    }
}

TEST(Calibration, CalibratorStationAndOperatorReadBackThroughTheFile) {
    // These values are positional and must follow the field order of CalibrationSource. The quotes
    // and the backslash would break a TOML string if written without escaping.
    const Calibration written = make_calibration(
        -26, 1000, 94, {"2026-03-01T08:00:00Z", "v", "CAL \"4231\" #7", 0.15, "bench\\1", "ann"});
    const Calibration read = parse_calibration(written.text, "cal.toml");
    EXPECT_EQ(read.calibrator_id, "CAL \"4231\" #7");
    EXPECT_NEAR(read.uncertainty_db, 0.15, 1e-9);
    EXPECT_EQ(read.station, "bench\\1");
    EXPECT_EQ(read.operator_name, "ann");
    EXPECT_EQ(read.date_utc, "2026-03-01T08:00:00Z");
}

// The calibrator, station and operator fields are optional and read as zero or empty, while a
// missing date is an error, as FileErrorsNameLineAndKey checks.
TEST(Calibration, FileWrittenBeforeTheCalibratorsFieldsStillReads) {
    const Calibration read = parse_calibration("dbfs_per_pa = -26.02\n"
                                               "frequency = 1000.0\n"
                                               "reference_spl = 94.0\n"
                                               "level_dbfs = -26.0\n"
                                               "date = \"2025-01-01T00:00:00Z\"\n"
                                               "tool_version = \"0.1.0\"\n",
                                               "old.toml");
    EXPECT_EQ(read.uncertainty_db, 0);
    EXPECT_EQ(read.calibrator_id, "");
    EXPECT_EQ(read.station, "");
    EXPECT_EQ(read.operator_name, "");
    // The offset comes from dbfs_per_pa, giving 119.9994, and not from reference_spl less
    // level_dbfs, which would give 120.0 and miss the tolerance.
    EXPECT_NEAR(read.spl_offset_db(), 93.9794 + 26.02, 1e-4); // 1 Pa is 93.98 dB SPL
}

TEST(Calibration, LevelsConvertBothWaysAndRatiosInDecibels) {
    // The offset is added on the way to dB SPL, -26 + 20 = -6, and subtracted on the way back.
    const Scale scale{20.0};
    EXPECT_EQ(convert(-26.0, Quantity::sensitivity, Unit::db_spl, scale), -6.0);
    EXPECT_EQ(to_measured_unit(-6.0, Quantity::sensitivity, Unit::db_spl, scale), -26.0);
    // Without an offset there is no dB SPL value, so the result is empty instead of an unscaled
    // number.
    EXPECT_FALSE(convert(-26.0, Quantity::noise, Unit::db_spl, Scale{}));
    // Distortion is measured in percent: 1 % is 20 log10(0.01) = -40 dB, and the scale's offset
    // plays no part.
    EXPECT_NEAR(*convert(1.0, Quantity::thd, Unit::db, scale), -40.0, 1e-12);
    EXPECT_NEAR(*to_measured_unit(-40.0, Quantity::thd_n, Unit::db, scale), 1.0, 1e-12);
}

TEST(Calibration, FileErrorsNameLineAndKey) {
    const std::string good =
        make_calibration(-26, 1000, 94, {.date_utc = "2026-01-01T00:00:00Z", .tool_version = "v"})
            .text;
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {good + "gain = 3\n", "c.toml:12: gain: unknown key"},
        {"dbfs_per_pa = 3\n" + good.substr(good.find("frequency")),
         "c.toml:1: dbfs_per_pa: give -160 to 0 dBFS per Pa"},
        {good.substr(0, good.find("date")), "c.toml:1: date: missing"},
    };
    for (const auto& c : cases) {
        expect_refused(parse_calibration, c.text, "c.toml", c.message);
    }
}

} // namespace
