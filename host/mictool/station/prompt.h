// Asking the operator on the terminal to get the device ready for the next phase.
#pragma once

#include <string>

namespace mictool::station {

// Shows `text` on the controlling terminal and waits for Enter. ToolError (usage) without a
// terminal (--no-prompt is for that); false when the operator ends input (Ctrl-D) or Ctrl-C.
bool prompt_operator(const std::string& text);

} // namespace mictool::station
