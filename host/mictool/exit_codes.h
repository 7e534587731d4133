// Exit codes of mictool (sysexits style) and the error that carries one up to main.
#pragma once

#include "tool_error.h"

namespace mictool {

enum ExitCode : int {
    kExitOk = 0,
    kExitLimitFailed = 1, // a --min-snr or --max-thd limit failed
    kExitUsage = 64,      // bad command line
    kExitNoBlock = 65,    // the input held no valid block
    kExitNoInput = 66,    // the input file or port does not exist or is not usable
    kExitCannotWrite = 73,
    kExitPortLost = 74, // the port went away (or reading failed)
    kExitPermission = 77,
};

using host_tools::ToolError;

} // namespace mictool
