// Exit codes of mictool, by their names in the host programs' one table, and the error that
// carries one up to main.
#pragma once

#include "tool_error.h"

namespace mictool {

enum ExitCode : int {
    kExitOk = host_tools::kExitOk,
    kExitLimitFailed = host_tools::kExitLimitFailed, // a --min-snr or --max-thd limit failed
    kExitUsage = host_tools::kExitUsage,
    kExitNoBlock = host_tools::kExitNoData,  // the input held no valid block
    kExitNoInput = host_tools::kExitNoInput, // the input file or port is missing or not usable
    kExitCannotWrite = host_tools::kExitCannotWrite,
    kExitPortLost = host_tools::kExitIoError, // the port went away (or reading failed)
    kExitPermission = host_tools::kExitPermission,
    kExitAborted = host_tools::kExitAborted, // a test run stopped by a station fault
};

using host_tools::ToolError;

} // namespace mictool
