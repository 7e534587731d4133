// A device ID as typed or scanned: trimmed, then checked before any device time is spent.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "limits_file.h"

namespace mictool::station {

inline constexpr std::size_t kMaxDeviceId = 64;

struct IdRefused {
    std::string why;
};

// Spaces, tabs, CR and LF around it removed; refused when empty, longer than kMaxDeviceId,
// holding a control character or not matching the limits' device_id pattern.
std::variant<std::string, IdRefused> clean_device_id(std::string_view raw,
                                                     const LimitsFile& limits);

} // namespace mictool::station
