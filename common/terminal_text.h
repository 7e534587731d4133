// Text from operators, files and databases shown on a terminal: a control character (a carriage
// return, an escape sequence, a line break) would let the text rewrite what the terminal shows,
// a "pass" printed over a failed part's line. Shown escaped instead.
#pragma once

#include <string>
#include <string_view>

namespace host_tools {

// `text` with every C0 and C1 control character, DEL and byte that is not UTF-8 written as
// \xNN (and a backslash as \\, so that the escaped form cannot be forged); other text as is.
std::string terminal_text(std::string_view text);

} // namespace host_tools
