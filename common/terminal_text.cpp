#include "terminal_text.h"

#include <cstdio>

namespace host_tools {
namespace {

// The length of the UTF-8 sequence at `at` that is a printable character, or 0.
std::size_t printable_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    const auto tail = [&](std::size_t n) {
        for (std::size_t i = 1; i <= n; ++i) {
            if ((byte(at + i) & 0xC0u) != 0x80u) {
                return false;
            }
        }
        return true;
    };
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        // U+0080..U+009F are the C1 controls (0xC2 0x80..0x9F), CSI among them.
        return tail(1) && !(lead == 0xC2 && byte(at + 1) < 0xA0) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(at + 1);
        const bool overlong = lead == 0xE0 && second < 0xA0;
        const bool surrogate = lead == 0xED && second >= 0xA0;
        return tail(2) && !overlong && !surrogate ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(at + 1);
        const bool overlong = lead == 0xF0 && second < 0x90;
        const bool too_high = lead == 0xF4 && second >= 0x90;
        return tail(3) && !overlong && !too_high ? 4 : 0;
    }
    return 0;
}

} // namespace

std::string terminal_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printable_length(text, at);
        if (text[at] == '\\') {
            shown += "\\\\";
            ++at;
        } else if (length > 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
            shown += escaped;
            ++at;
        }
    }
    return shown;
}

} // namespace host_tools
