// UTF-8 as text that comes from outside (station files, names, records) must be: the one check
// that every reader of such text uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace host_tools {

// The length of the well-formed UTF-8 sequence that starts at `at` (shortest form, no
// surrogates, at most U+10FFFF; ASCII, controls included, is 1), or 0 when none starts there.
std::size_t utf8_length(std::string_view text, std::size_t at);

} // namespace host_tools
