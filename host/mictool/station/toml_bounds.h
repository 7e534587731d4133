// What a station file (limits, calibration) may be before its TOML is parsed at all: small,
// UTF-8 text without control characters, short lines, arrays and tables nested only a little.
// A file beyond these bounds is refused with a clear usage error instead of reaching a parser
// that would spend minutes or its whole stack on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mictool::station {

inline constexpr std::size_t kMaxStationFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxStationLineBytes = 1000;
inline constexpr unsigned kMaxStationNesting = 8;

// Throws ToolError (usage) "FILE:LINE: what is wrong" when `text` is beyond a bound.
void check_station_text(std::string_view text, const std::string& file_name);

} // namespace mictool::station
