#include "calibration.h"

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

std::string text_of(const Calibration& c) {
    return fmt::format("# micboard calibration: what a tone of known sound pressure read\n"
                       "dbfs_per_pa = {:.6f}\n"
                       "frequency = {:.3f}\n"
                       "reference_spl = {:.3f}\n"
                       "level_dbfs = {:.6f}\n"
                       "date = \"{}\"\n"
                       "tool_version = \"{}\"\n",
                       c.dbfs_per_pa, c.frequency_hz, c.reference_spl, c.level_dbfs, c.date_utc,
                       c.tool_version);
}

} // namespace

Calibration make_calibration(double level_dbfs, double frequency_hz, double reference_spl,
                             const std::string& date_utc, const std::string& tool_version) {
    Calibration c;
    c.dbfs_per_pa = level_dbfs - (reference_spl - kPascalDbSpl);
    c.frequency_hz = frequency_hz;
    c.reference_spl = reference_spl;
    c.level_dbfs = level_dbfs;
    c.date_utc = date_utc;
    c.tool_version = tool_version;
    c.text = text_of(c);
    return c;
}

Calibration parse_calibration(std::string_view text, const std::string& file_name) {
    const toml::value doc = parse_toml(text, file_name);
    const Fields f(doc, file_name, "");
    f.only({"dbfs_per_pa", "frequency", "reference_spl", "level_dbfs", "date", "tool_version"});
    Calibration c;
    c.dbfs_per_pa = f.number("dbfs_per_pa");
    c.frequency_hz = f.number("frequency");
    c.reference_spl = f.number("reference_spl");
    c.level_dbfs = f.number("level_dbfs");
    c.date_utc = f.string("date");
    c.tool_version = f.string("tool_version");
    c.text = std::string(text);
    if (c.dbfs_per_pa > 0 || c.dbfs_per_pa < kMinDbfsPerPa) {
        f.fail("dbfs_per_pa", fmt::format("give {} to 0 dBFS per Pa", kMinDbfsPerPa));
    }
    if (c.level_dbfs > 0 || c.level_dbfs < kMinDbfsPerPa) {
        f.fail("level_dbfs", fmt::format("give {} to 0 dBFS", kMinDbfsPerPa));
    }
    if (c.frequency_hz <= 0 || c.frequency_hz >= kPcmRate / 2) {
        f.fail("frequency",
               fmt::format("give the calibrator's frequency, 0 to {:.2f} Hz", kPcmRate / 2));
    }
    if (!is_utc_date(c.date_utc) || c.date_utc.size() != 20) {
        f.fail("date", "give the UTC time as YYYY-MM-DDTHH:MM:SSZ");
    }
    if (c.tool_version.size() > kMaxVersionLength) {
        f.fail("tool_version", fmt::format("longer than {} characters", kMaxVersionLength));
    }
    if (c.reference_spl < kMinSpl || c.reference_spl > kMaxSpl) {
        f.fail("reference_spl", fmt::format("give {} to {} dB SPL", kMinSpl, kMaxSpl));
    }
    return c;
}

Calibration load_calibration(const std::string& path) {
    return parse_calibration(read_text_file(path), path);
}

std::optional<double> spl_offset_of(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    return load_calibration(path).spl_offset_db();
}

} // namespace mictool::station
