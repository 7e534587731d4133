/*
 * Decides from the lead byte how long a sequence must be, then checks its continuation bytes and
 * the second byte's narrower limits.
 */
#include "utf8.h"

namespace host_tools {

std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by
        // the end of the text fails in tail().
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const auto tail = [&](std::size_t n) {
        for (std::size_t i = 1; i <= n; ++i) {
            if ((byte(at + i) & 0xC0u) != 0x80u) {
                return false;
            }
        }
        return true;
    };
    if (at >= text.size()) {
        return 0;
    }
    const unsigned lead = byte(at);
    const unsigned second = byte(at + 1);
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only encode values below U+0080, an overlong form, and fall through to
    // 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return tail(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool overlong = lead == 0xE0 && second < 0xA0;
        const bool surrogate = lead == 0xED && second >= 0xA0;
        return tail(2) && !overlong && !surrogate ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool overlong = lead == 0xF0 && second < 0x90;
        // 0xF4 0x90 would begin at U+110000, past the last code point.
        const bool too_high = lead == 0xF4 && second >= 0x90;
        return tail(3) && !overlong && !too_high ? 4 : 0;
    }
    return 0;
}

} // namespace host_tools
