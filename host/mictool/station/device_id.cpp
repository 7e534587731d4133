/*
 * Trims a typed or scanned ID and returns it, or the reason for refusing it. The cheap checks of
 * length and characters come before the limits file's pattern.
 */
#include "device_id.h"

#include <algorithm>

#include <fmt/format.h>

namespace mictool::station {

std::variant<std::string, IdRefused> clean_device_id(std::string_view raw,
                                                     const LimitsFile& limits) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = raw.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return IdRefused{"an empty device ID"};
    }
    const std::string id(raw.substr(first, raw.find_last_not_of(kBlank) - first + 1));
    if (id.size() > kMaxDeviceId) {
        return IdRefused{
            fmt::format("a device ID of {} characters (at most {})", id.size(), kMaxDeviceId)};
    }
    // Taken as unsigned char, since a byte above 0x7F, as in UTF-8 text, would be negative in a
    // signed char and count as a control character.
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (std::any_of(id.begin(), id.end(), control)) {
        return IdRefused{"a device ID with a control character in it"};
    }
    if (!limits.accepts_id(id)) {
        return IdRefused{
            fmt::format("\"{}\" is not a device ID of {} ({})", id, limits.name, limits.device_id)};
    }
    return id;
}

} // namespace mictool::station
