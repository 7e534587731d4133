#include "terminal_text.h"

#include <cstdio>

#include "utf8.h"

namespace host_tools {
namespace {

// The length of the UTF-8 sequence at `at` that is a printable character, or 0.
std::size_t printable_length(std::string_view text, std::size_t at) {
    const std::size_t length = utf8_length(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) {
        return lead >= 0x20 && lead < 0x7F ? 1 : 0;
    }
    // U+0080..U+009F are the C1 controls (0xC2 0x80..0x9F), CSI among them.
    const bool c1 = lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    return c1 ? 0 : length;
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
