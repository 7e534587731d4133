/*
 * Turns the reading of a calibrator tone into a Calibration and its TOML text, and turns such text
 * back into a checked Calibration. make_calibration computes the sensitivity and has text_of write
 * the file's text; parse_calibration takes the fields from a text, checks their ranges and keeps
 * that text unchanged. load_calibration and spl_offset_of are the way in from a path. A key added
 * to the format has to be handled on both the writing and the reading side.
 */
#include "calibration.h"

#include <utility>

#include <fmt/format.h>

#include "block.h"
#include "limits_file.h"
#include "toml_fields.h"
#include "utc_time.h"

namespace mictool::station {
namespace {

// The calibrator's level must be a sound pressure a calibrator makes.
constexpr double kMinSpl = 40;
constexpr double kMaxSpl = 160;
// What a 1 Pa tone can read: at most full scale, and not below the converter's floor.
constexpr double kMinDbfsPerPa = -160;
constexpr std::size_t kMaxVersionLength = 64;
constexpr std::size_t kMaxNameLength = 100;
// A calibrator's stated uncertainty is a few tenths of a dB; beyond this it is no calibrator.
constexpr double kMaxUncertaintyDb = 3;

// A TOML string: names come from the command line and may hold quotes or backslashes.
std::string quoted(const std::string& text) {
    // The TOML library adds the quotes and escapes, so a name with a quote in it cannot break the
    // line it stands on.
    return toml::format(toml::value(text));
}

// Levels are rounded to six decimals and the frequency to three, so values read back can differ
// from those in memory by half of the last digit. An absent reference_sensitivity is left out
// altogether, and so reads back as absent rather than as 0.
std::string text_of(const Calibration& c) {
    return fmt::format("# micboard calibration: what a tone of known sound pressure read\n"
                       "dbfs_per_pa = {:.6f}\n"
                       "frequency = {:.3f}\n"
                       "reference_spl = {:.3f}\n"
                       "level_dbfs = {:.6f}\n"
                       "date = {}\n"
                       "tool_version = {}\n"
                       "calibrator_id = {}\n"
                       "uncertainty_db = {:.3f}\n"
                       "station = {}\n"
                       "operator = {}\n",
                       c.dbfs_per_pa, c.frequency_hz, c.reference_spl, c.level_dbfs,
                       quoted(c.date_utc), quoted(c.tool_version), quoted(c.calibrator_id),
                       c.uncertainty_db, quoted(c.station), quoted(c.operator_name)) +
           (c.reference_sensitivity
                ? fmt::format("reference_sensitivity = {:.3f}\n", *c.reference_sensitivity)
                : std::string());
}

// A missing key and an empty string come out the same; text_of writes names that were not given as
// empty strings.
std::string optional_string(const Fields& f, const std::string& key) {
    return f.has(key) ? f.string(key) : std::string();
}

} // namespace

Calibration make_calibration(double level_dbfs, double frequency_hz, double reference_spl,
                             const CalibrationSource& source) {
    Calibration c;
    // Moves the reading from the calibrator's level to 1 Pa. A 114 dB SPL tone read at -6.2 dBFS
    // is 20.0206 dB above 1 Pa, which gives -26.2206 dBFS per Pa; spl_offset_db() is then 120.2,
    // and -6.2 + 120.2 is 114 again.
    c.dbfs_per_pa = level_dbfs - (reference_spl - kPascalDbSpl);
    c.frequency_hz = frequency_hz;
    c.reference_spl = reference_spl;
    c.level_dbfs = level_dbfs;
    c.date_utc = source.date_utc;
    c.tool_version = source.tool_version;
    c.calibrator_id = source.calibrator_id;
    c.uncertainty_db = source.uncertainty_db;
    c.station = source.station;
    c.operator_name = source.operator_name;
    c.reference_sensitivity = source.reference_sensitivity;
    // Must come last, since the text is made from the fields set above. No range is checked here;
    // parse_calibration does that.
    c.text = text_of(c);
    return c;
}

Calibration parse_calibration(std::string_view text, const std::string& file_name) {
    const toml::value doc = parse_toml(text, file_name);
    const Fields f(doc, file_name, "");
    // Names the required and the optional keys together; it has to hold each key that text_of
    // writes.
    f.only({"dbfs_per_pa", "frequency", "reference_spl", "level_dbfs", "date", "tool_version",
            "calibrator_id", "uncertainty_db", "station", "operator", "reference_sensitivity"});
    Calibration c;
    c.dbfs_per_pa = f.number("dbfs_per_pa");
    c.frequency_hz = f.number("frequency");
    c.reference_spl = f.number("reference_spl");
    c.level_dbfs = f.number("level_dbfs");
    c.date_utc = f.string("date");
    c.tool_version = f.string("tool_version");
    c.calibrator_id = optional_string(f, "calibrator_id");
    // Files without a stated uncertainty read as 0, which the range check below lets through.
    c.uncertainty_db = f.optional_number("uncertainty_db").value_or(0);
    c.station = optional_string(f, "station");
    c.operator_name = optional_string(f, "operator");
    c.reference_sensitivity = f.optional_number("reference_sensitivity");
    // Kept exactly as read, not written anew: other spacing or rounding would make it a different
    // text wherever calibrations are compared by their text.
    c.text = std::string(text);
    if (c.dbfs_per_pa > 0 || c.dbfs_per_pa < kMinDbfsPerPa) {
        f.fail("dbfs_per_pa", fmt::format("give {} to 0 dBFS per Pa", kMinDbfsPerPa));
    }
    if (c.level_dbfs > 0 || c.level_dbfs < kMinDbfsPerPa) {
        f.fail("level_dbfs", fmt::format("give {} to 0 dBFS", kMinDbfsPerPa));
    }
    // Both ends are excluded: a tone at or above half the sample rate cannot be told from a lower
    // one.
    if (c.frequency_hz <= 0 || c.frequency_hz >= kPcmRate / 2) {
        f.fail("frequency",
               fmt::format("give the calibrator's frequency, 0 to {:.2f} Hz", kPcmRate / 2));
    }
    // The length holds the date to its full form with seconds, which is 20 characters; a bare date
    // has 10.
    if (!is_utc_date(c.date_utc) || c.date_utc.size() != 20) {
        f.fail("date", "give the UTC time as YYYY-MM-DDTHH:MM:SSZ");
    }
    if (c.tool_version.size() > kMaxVersionLength) {
        f.fail("tool_version", fmt::format("longer than {} characters", kMaxVersionLength));
    }
    // The pairs keep each key beside its value, so the failure names the key at fault. A name of
    // exactly 100 passes.
    for (const auto& [key, name] :
         {std::pair{"calibrator_id", &c.calibrator_id}, std::pair{"station", &c.station},
          std::pair{"operator", &c.operator_name}}) {
        if (name->size() > kMaxNameLength) {
            f.fail(key, fmt::format("longer than {} characters", kMaxNameLength));
        }
    }
    if (c.reference_sensitivity &&
        (*c.reference_sensitivity > 0 || *c.reference_sensitivity < kMinDbfsPerPa)) {
        f.fail("reference_sensitivity", fmt::format("give {} to 0 dBFS per Pa", kMinDbfsPerPa));
    }
    if (c.uncertainty_db < 0 || c.uncertainty_db > kMaxUncertaintyDb) {
        f.fail("uncertainty_db", fmt::format("give 0 to {} dB", kMaxUncertaintyDb));
    }
    if (c.reference_spl < kMinSpl || c.reference_spl > kMaxSpl) {
        f.fail("reference_spl", fmt::format("give {} to {} dB SPL", kMinSpl, kMaxSpl));
    }
    return c;
}

Calibration load_calibration(const std::string& path) {
    return parse_calibration(read_text_file(path), path);
}

// An empty path means no calibration, and levels stay in dBFS. A path that is given but cannot be
// read or parsed throws, so a bad file is not mistaken for none.
std::optional<double> spl_offset_of(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    return load_calibration(path).spl_offset_db();
}

} // namespace mictool::station
