// The station's limits and calibration files on any text: each either reads into values a test
// can use (names, block counts, finite bounds in order) or ends in a usage error that names the
// file; no other exception, crash or undefined behaviour.
#include "calibration.h"
#include "exit_status.h"
#include "limits_file.h"
#include "tool_error.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts rather than throws, so a failed check can't be caught below as a refused file and the
// fuzzer records the input as a crash.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "station_files_fuzz: %s\n", what);
        std::abort();
    }
}

// An absent bound passes; NaN and either infinity fail.
bool finite_or_none(const std::optional<double>& v) {
    return !v || std::isfinite(*v);
}

void check_limits(std::string_view text) {
    const auto file = mictool::station::parse_limits(text, "limits.toml");
    require(!file.name.empty(), "a limits file has a name");
    // Together these keep both counts within 1 to 10000: 0 and 5 fails the first test, 20 and 10
    // the second.
    require(file.min_blocks >= 1 && file.min_blocks <= file.max_blocks && file.max_blocks <= 10000,
            "blocks per phase in range");
    require(!file.phases.empty(), "at least one phase");
    for (const auto& limit : file.limits) {
        require(limit.min || limit.max, "a limit has a bound");
        require(finite_or_none(limit.min) && finite_or_none(limit.max), "bounds are finite");
        // Applies only when both bounds are given; equal ones pass, so a limit may pin a single
        // value.
        require(!limit.min || !limit.max || *limit.min <= *limit.max, "min is not above max");
        require(!mictool::station::bounds_text(limit).empty(), "bounds print");
    }
    if (file.golden) {
        require(file.accepts_id(file.golden->device), "the golden device can be scanned");
        require(file.golden->every_runs || file.golden->every_hours, "a golden interval");
        require(!file.golden->values.empty(), "golden values");
        for (const auto& v : file.golden->values) {
            // The comparison with 0 already fails for NaN, zero and negative deviations; an
            // infinite one is stopped only by isfinite.
            require(std::isfinite(v.expected) && v.deviation > 0 && std::isfinite(v.deviation),
                    "a golden value and its deviation");
        }
    }
}

void check_calibration(std::string_view text) {
    const auto c = mictool::station::parse_calibration(text, "calibration.toml");
    require(std::isfinite(c.spl_offset_db()), "the offset to dB SPL is finite");
    require(c.dbfs_per_pa <= 0 && c.frequency_hz > 0, "a calibration in range");
}

// Other exception types pass through uncaught, which ends the run as a finding. file_name must
// match the name that check hands to its parser, since the message is compared with it.
template <typename Check>
void expect_value_or_usage_error(Check check, std::string_view text, const char* file_name) {
    try {
        check(text);
    } catch (const host_tools::ToolError& e) {
        require(e.code() == host_tools::kExitUsage, "a bad file is a usage error");
        // rfind with position 0 tries only the start, making this a prefix test.
        require(std::string_view(e.what()).rfind(file_name, 0) == 0, "the message names the file");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view is not null-terminated and may hold zero bytes, so the parsers must go by its
    // length.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    expect_value_or_usage_error(check_limits, text, "limits.toml");
    expect_value_or_usage_error(check_calibration, text, "calibration.toml");
    return 0;
}
